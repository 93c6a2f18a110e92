// printer-app/access.h - who may print, and who may change settings
//
// PAPPL asks the system's authorization callback whenever a request needs
// a group: printers' print group (none by default: printing and status are
// open to everyone) and the admin group (the settings and log pages, the
// administrative IPP operations, cancelling another user's job). The
// application always names an admin group, so an empty group means "open".
//
// A named group is granted to the user running the server, to root, and to
// the group's members. PAPPL also asks for the admin group on every request
// about a single job from a client without a login; there the job's owner
// passes too: the owner as this host knows him, for any request, and
// whoever names himself the owner in requesting-user-name, for sending the
// job's document, closing it and asking its state, as a printer on the
// network allows (a CUPS queue's backend does so as the user lp). The user
// is known
// - from a login (HTTP Basic, checked by the PAM service given), which the
//   browser sends after a 401 answer: over TLS only, since PAPPL itself
//   asks a client from another address to encrypt before it gets here;
// - or, for a connection over the loopback interface without a login, from
//   the kernel's table of this host's TCP sockets: the owner of the
//   connecting socket.
// (Requests over the sub-commands' domain socket do not come here: PAPPL
// lets them in, and the socket is private to the server's user.)
#pragma once

#include <pappl/pappl.h>
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>

namespace om::app {

struct AccessPolicy {
    uid_t owner = 0;            // the user running the server
    std::string pamService;     // checks logins; empty: no logins
    // Refused logins, one at a time, each answered after kRefusedLoginDelay:
    // a password is not guessed at the network's speed.
    std::mutex refusedLogins;
};

inline constexpr std::chrono::milliseconds kRefusedLoginDelay{1000};

// papplSystemSetAuthCallback's callback; data is the AccessPolicy.
http_status_t AuthorizeClient(pappl_client_t* client, const char* group, gid_t groupId, void* data);

// The owner of the local TCP socket with the given address (as the other
// end of a loopback connection sees it); -1 when there is none.
long LoopbackPeerOwner(const http_addr_t& peer);

}  // namespace om::app
