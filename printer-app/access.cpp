// printer-app/access.cpp - who may print, and who may change settings
#include "printer-app/access.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace om::app {
namespace {

// The kernel's hexadecimal form of an address and port, as in
// /proc/net/tcp and tcp6: each 32-bit word of the address in host order.
std::string ProcAddress(const http_addr_t& addr, bool& v6) {
    char text[64] = "";
    v6 = addr.addr.sa_family == AF_INET6;
    if (addr.addr.sa_family == AF_INET) {
        std::snprintf(text, sizeof text, "%08X:%04X", addr.ipv4.sin_addr.s_addr, ntohs(addr.ipv4.sin_port));
    } else if (v6) {
        std::uint32_t words[4];
        std::memcpy(words, &addr.ipv6.sin6_addr, sizeof words);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                      ntohs(addr.ipv6.sin6_port));
    }
    return text;
}

struct PamLogin {
    const char* password;
};

int Conversation(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr) return PAM_CONV_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            replies[i].resp = ::strdup(static_cast<PamLogin*>(data)->password);
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

bool PamCheck(const std::string& service, const std::string& user, const std::string& password) {
    PamLogin login{password.c_str()};
    const pam_conv conversation{Conversation, &login};
    pam_handle_t* pam = nullptr;
    if (::pam_start(service.c_str(), user.c_str(), &conversation, &pam) != PAM_SUCCESS) return false;
    int status = ::pam_authenticate(pam, PAM_SILENT);
    if (status == PAM_SUCCESS) status = ::pam_acct_mgmt(pam, PAM_SILENT);
    ::pam_end(pam, status);
    return status == PAM_SUCCESS;
}

// "user:password" from an Authorization: Basic header.
bool BasicCredentials(pappl_client_t* client, std::string& user, std::string& password) {
    const char* header = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (header == nullptr || std::strncmp(header, "Basic ", 6) != 0) return false;
    const char* encoded = header + 6;
    while (*encoded == ' ') ++encoded;
    char decoded[512];
    int length = sizeof decoded - 1;
    httpDecode64_2(decoded, &length, encoded);
    decoded[length < 0 ? 0 : length] = '\0';
    const char* colon = std::strchr(decoded, ':');
    if (colon == nullptr) return false;
    user.assign(decoded, static_cast<std::size_t>(colon - decoded));
    password = colon + 1;
    return !user.empty();
}

bool InGroup(uid_t uid, const char* group, gid_t groupId) {
    passwd pw {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr) return false;
    struct group gr {};
    struct group* named = nullptr;
    char groupBuffer[4096];
    if (::getgrnam_r(group, &gr, groupBuffer, sizeof groupBuffer, &named) == 0 && named != nullptr) groupId = gr.gr_gid;
    if (groupId == static_cast<gid_t>(-1)) return false;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == groupId) return true;
    }
    return false;
}

// The login name of a user id; empty when there is none.
std::string UserName(uid_t uid) {
    passwd pw {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr) return "";
    return pw.pw_name;
}

// PAPPL 1.3 asks for the admin group when a request names a job whose
// owner differs from the client's login name, which is empty without a
// login: so for every job request of a client that did not log in (its
// print group, if any, has been checked before). True when that is the
// question for this request: an IPP request on a job (not a web page,
// whatever the connection asked before), the group asked is the admin group
// and not also the printer's print group.
bool AskedForJobOwner(pappl_client_t* client, const char* group) {
    if (papplClientGetRequest(client) == nullptr || papplClientGetJob(client) == nullptr ||
        papplClientGetPrinter(client) == nullptr) {
        return false;
    }
    char admin[256] = "";
    char print[256] = "";
    papplSystemGetAdminGroup(papplClientGetSystem(client), admin, sizeof admin);
    papplPrinterGetPrintGroup(papplClientGetPrinter(client), print, sizeof print);
    return std::strcmp(group, admin) == 0 && std::strcmp(group, print) != 0;
}

// What an IPP printer on the network allows anyone who names himself as
// the job's owner in requesting-user-name: to send the document of a job
// created with Create-Job, to close it, and to ask its state. (CUPS's ipp
// backend does so as the user lp, in the name of the user who printed.)
// Not to cancel or hold it: that takes the owner as this host knows him.
bool DeliversOwnJob(pappl_client_t* client) {
    const ipp_op_t op = papplClientGetOperation(client);
    if (op != IPP_OP_SEND_DOCUMENT && op != IPP_OP_CLOSE_JOB && op != IPP_OP_GET_JOB_ATTRIBUTES) return false;
    const char* owner = papplJobGetUsername(papplClientGetJob(client));
    ipp_attribute_t* named =
        ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
    const char* name = named != nullptr ? ippGetString(named, 0, nullptr) : nullptr;
    return owner != nullptr && name != nullptr && owner[0] != '\0' && std::strcmp(owner, name) == 0;
}

}  // namespace

long LoopbackPeerOwner(const http_addr_t& peer) {
    bool v6 = false;
    const std::string wanted = ProcAddress(peer, v6);
    if (wanted.empty()) return -1;
    std::ifstream table(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        long uid = -1;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid;
        if (local == wanted && state == "01") return uid;
    }
    return -1;
}

http_status_t AuthorizeClient(pappl_client_t* client, const char* group, gid_t groupId, void* data) {
    const auto* policy = static_cast<const AccessPolicy*>(data);
    if (group == nullptr || group[0] == '\0') return HTTP_STATUS_CONTINUE;
    const bool ownerAsked = AskedForJobOwner(client, group);
    if (ownerAsked && DeliversOwnJob(client)) return HTTP_STATUS_CONTINUE;

    const bool logins = !policy->pamService.empty();
    long uid = -1;
    std::string user, password;
    if (logins && BasicCredentials(client, user, password)) {
        if (!PamCheck(policy->pamService, user, password)) {
            if (::getuid() != 0) {
                papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                               "Login of '%s' refused. The server runs as an ordinary user (uid %u), and PAM "
                               "checks no password but that user's own then: log in as that user, or run the "
                               "server as root (the system service).",
                               user.c_str(), static_cast<unsigned>(::getuid()));
            } else {
                papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Login of '%s' refused.", user.c_str());
            }
            std::lock_guard<std::mutex> one(const_cast<AccessPolicy*>(policy)->refusedLogins);
            std::this_thread::sleep_for(kRefusedLoginDelay);
            return HTTP_STATUS_UNAUTHORIZED;
        }
        passwd pw {};
        passwd* found = nullptr;
        char buffer[4096];
        if (::getpwnam_r(user.c_str(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
            uid = static_cast<long>(pw.pw_uid);
        }
    } else if (httpAddrLocalhost(httpGetAddress(papplClientGetHTTP(client)))) {
        uid = LoopbackPeerOwner(*httpGetAddress(papplClientGetHTTP(client)));
    }
    if (uid < 0) return logins ? HTTP_STATUS_UNAUTHORIZED : HTTP_STATUS_FORBIDDEN;

    const auto who = static_cast<uid_t>(uid);
    if (who == policy->owner || who == 0 || InGroup(who, group, groupId)) {
        if (!user.empty()) papplClientSetUsername(client, user.c_str());
        return HTTP_STATUS_CONTINUE;
    }
    // The job's owner, as the kernel or a login tells: any request on it.
    if (ownerAsked) {
        const char* owner = papplJobGetUsername(papplClientGetJob(client));
        if (owner != nullptr && owner[0] != '\0' && UserName(who) == owner) return HTTP_STATUS_CONTINUE;
    }
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "User %ld is not in the group '%s'.", uid, group);
    return user.empty() && logins ? HTTP_STATUS_UNAUTHORIZED : HTTP_STATUS_FORBIDDEN;
}

}  // namespace om::app
