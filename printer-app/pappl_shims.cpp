// printer-app/pappl_shims.cpp - where requests, forms and domain sockets enter PAPPL 1.3
//
// The executable defines these functions itself (exported, see
// CMakeLists.txt; listed in interposed.h), so libpappl's calls land here
// first and go on to the library's own:
// - _papplClientProcessIPP, PAPPL's handling of an IPP request, which it
//   calls once the request is read: a request with a value that PAPPL
//   could not keep as it is (intake_guard.h) is answered here, refused,
//   and PAPPL never sees it.
// - papplClientGetForm, which PAPPL's web pages call to read a submitted
//   form: a form with such a field reads as no form (PAPPL answers
//   "Invalid form data.").
// - httpAddrListen (libcups), which PAPPL calls to make each listener:
//   for a domain socket libcups binds with no umask and then makes the
//   socket mode 0777, so that every local user may connect until the
//   application tightens it. Here a domain socket is bound under the
//   process's umask (077, main.cpp) and made 0600: it is the server's
//   user's alone from its first moment. Network sockets go on to libcups.
#include <dlfcn.h>
#include <fcntl.h>
#include <pappl/pappl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "printer-app/intake_guard.h"
#include "printer-app/shutdown_watch.h"

namespace {

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The refusal of a request, as PAPPL would send one, with the rest of the
// request's body (a document) read and dropped first.
bool Refuse(pappl_client_t* client, const om::app::IntakeFault& fault) {
    ipp_t* request = papplClientGetRequest(client);
    http_t* http = papplClientGetHTTP(client);
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "%s refused: %s", ippOpString(ippGetOperation(request)),
                   fault.message.c_str());
    ipp_t* response = ippNewResponse(request);
    ippSetStatusCode(response, fault.status);
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr, fault.message.c_str());
    if (httpGetState(http) == HTTP_STATE_POST_RECV) httpFlush(http);   // a document follows
    const bool sent = papplClientRespond(client, HTTP_STATUS_OK, nullptr, "application/ipp", 0, ippLength(response)) &&
                      ippWrite(http, response) == IPP_STATE_DATA;
    ippDelete(response);
    return sent;
}

}  // namespace

extern "C" bool _papplClientProcessIPP(pappl_client_t* client) {
    using Process = bool (*)(pappl_client_t*);
    static const auto next = Next<Process>("_papplClientProcessIPP");
    const om::app::IntakeFault fault = om::app::CheckRequestStrings(papplClientGetRequest(client));
    if (fault.status != IPP_STATUS_OK) return Refuse(client, fault);
    if (next == nullptr) {
        return Refuse(client, {IPP_STATUS_ERROR_INTERNAL, "PAPPL's handling of IPP requests was not found."});
    }
    const ipp_op_t op = ippGetOperation(papplClientGetRequest(client));
    const bool done = next(client);
    if (op == IPP_OP_SHUTDOWN_ALL_PRINTERS && papplSystemIsShutdown(papplClientGetSystem(client))) {
        om::app::NoteShutdown();   // the shutdown sub-command (shutdown_watch.h)
    }
    return done;
}

extern "C" int papplClientGetForm(pappl_client_t* client, cups_option_t** form) {
    using Get = int (*)(pappl_client_t*, cups_option_t**);
    static const auto next = Next<Get>("papplClientGetForm");
    if (next == nullptr) {
        *form = nullptr;
        return 0;
    }
    const int count = next(client, form);
    const std::string field = om::app::CheckFormFields(count, *form);
    if (field.empty()) return count;
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Form refused: the field '%s' holds a control character.",
                   field.c_str());
    cupsFreeOptions(count, *form);
    *form = nullptr;
    return 0;
}

extern "C" int httpAddrListen(http_addr_t* addr, int port) {
    using Listen = int (*)(http_addr_t*, int);
    static const auto next = Next<Listen>("httpAddrListen");
    if (addr == nullptr || addr->addr.sa_family != AF_LOCAL) return next != nullptr ? next(addr, port) : -1;
    const char* path = addr->un.sun_path;
    const int fd = ::socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ::unlink(path);   // a socket left by an earlier server, as libcups does
    sockaddr_un local = addr->un;
    local.sun_path[sizeof local.sun_path - 1] = '\0';
    struct stat st {};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::chmod(path, 0600) != 0 ||
        ::lstat(path, &st) != 0 || (st.st_mode & 077) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
