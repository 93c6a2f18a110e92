// tests/printer_app/server_fixture.h - the server as a network sees it
//
// Helpers for the tests of the server's side: HTTP requests as a browser
// makes them (libcups' HTTP client, TLS without certificate checks, Basic
// logins, one session cookie), the links and forms of a page, the
// listening sockets of a port, and a scope that moves the test process into
// network and mount namespaces of its own.
//
// NamespaceScope: the test process (single-threaded, as gtest runs it)
// unshares its network namespace - only a loopback interface, with the
// addresses the test gives it - and its mount namespace, where scratch
// folders may be bind-mounted over system paths (/etc/pam.d, /run/dbus).
// Every program the test starts from then on (the server, ipptool) lives
// there too. The scope's end returns the process to the namespaces it came
// from; the namespaces go when their last program ends. Needs root.
#pragma once

#include <cups/cups.h>
#include <cups/http.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace om::test {

struct Page {
    int status = 0;          // the HTTP status, 0 when there was no answer
    std::string body;
    std::string location;    // a redirection's target
    std::string cookie;      // what Set-Cookie sent
};

struct HttpTarget {
    std::string host;        // an address or a name
    int port = 0;
    bool tls = false;        // https
    std::string login;       // "user:password" for Basic, or empty
    std::string cookie;      // sent as Cookie, or empty
};

// One request on a connection of its own.
inline Page HttpRequest(const HttpTarget& to, const std::string& method, const std::string& path,
                        const std::string& contentType = "", const std::string& body = "") {
    Page page;
    http_t* http = httpConnect2(to.host.c_str(), to.port, nullptr, AF_UNSPEC,
                                to.tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000, nullptr);
    if (http == nullptr) return page;
    httpClearFields(http);
    if (!to.login.empty()) {
        char encoded[512];
        httpEncode64_2(encoded, sizeof encoded, to.login.c_str(), static_cast<int>(to.login.size()));
        httpSetField(http, HTTP_FIELD_AUTHORIZATION, (std::string("Basic ") + encoded).c_str());
    }
    if (!to.cookie.empty()) httpSetCookie(http, to.cookie.c_str());
    bool sent = false;
    if (method == "GET") {
        sent = httpGet(http, path.c_str()) == 0;
    } else {
        httpSetField(http, HTTP_FIELD_CONTENT_TYPE, contentType.c_str());
        httpSetLength(http, body.size());
        sent = httpPost(http, path.c_str()) == 0 &&
               (body.empty() || httpWrite2(http, body.data(), body.size()) == static_cast<ssize_t>(body.size()));
    }
    if (sent) {
        http_status_t status;
        int rounds = 0;
        do {
            status = httpUpdate(http);
        } while (status == HTTP_STATUS_CONTINUE && ++rounds < 100);
        page.status = status == HTTP_STATUS_ERROR ? 0 : static_cast<int>(status);
        page.location = httpGetField(http, HTTP_FIELD_LOCATION);
        if (const char* c = httpGetCookie(http); c != nullptr) page.cookie = c;
        char buffer[8192];
        ssize_t n;
        while ((n = httpRead2(http, buffer, sizeof buffer)) > 0) page.body.append(buffer, static_cast<std::size_t>(n));
    }
    httpClose(http);
    return page;
}

inline std::string HtmlUnescape(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, text] : entities) {
        for (std::size_t at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1)) {
            s.replace(at, std::string(entity).size(), text);
        }
    }
    return s;
}

// The value of an attribute in a tag's text (quoted or not), or "".
inline std::string TagAttribute(const std::string& tag, const std::string& name, bool* present = nullptr) {
    std::size_t at = 0;
    while ((at = tag.find(name, at)) != std::string::npos) {
        const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' || tag[at - 1] == '\t');
        const std::size_t after = at + name.size();
        if (starts && (after >= tag.size() || tag[after] == '=' || tag[after] == ' ' || tag[after] == '>')) {
            if (present != nullptr) *present = true;
            if (after >= tag.size() || tag[after] != '=') return "";
            std::size_t v = after + 1;
            if (tag[v] == '"' || tag[v] == '\'') {
                const std::size_t end = tag.find(tag[v], v + 1);
                return HtmlUnescape(tag.substr(v + 1, end - v - 1));
            }
            const std::size_t end = tag.find_first_of(" >", v);
            return HtmlUnescape(tag.substr(v, end - v));
        }
        at = after;
    }
    if (present != nullptr) *present = false;
    return "";
}

// The same-server links of a page (paths, without fragments); `origins`
// are the absolute forms of this server ("http://127.0.0.1:8000").
inline std::vector<std::string> PageLinks(const std::string& html, const std::vector<std::string>& origins) {
    std::vector<std::string> links;
    for (std::size_t at = html.find("href=\""); at != std::string::npos; at = html.find("href=\"", at + 1)) {
        const std::size_t end = html.find('"', at + 6);
        std::string link = HtmlUnescape(html.substr(at + 6, end - at - 6));
        if (const std::size_t hash = link.find('#'); hash != std::string::npos) link.resize(hash);
        for (const std::string& origin : origins) {
            if (link.rfind(origin + "/", 0) == 0) link.erase(0, origin.size());
        }
        if (!link.empty() && link[0] == '/' && (link.size() < 2 || link[1] != '/')) links.push_back(link);
    }
    return links;
}

// A form as a browser would submit it untouched: the checked boxes and
// radio buttons, the selected (or first) option of each list, text as it
// stands, the first named submit button, empty files.
struct Form {
    std::string action;
    bool multipart = false;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> files;   // names of file inputs
};

inline std::vector<Form> PageForms(const std::string& html, const std::string& pagePath) {
    std::vector<Form> forms;
    for (std::size_t at = html.find("<form"); at != std::string::npos; at = html.find("<form", at + 1)) {
        const std::size_t end = html.find("</form>", at);
        const std::string body = html.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::string open = body.substr(0, body.find('>'));
        Form form;
        form.action = TagAttribute(open, "action");
        if (form.action.empty()) form.action = pagePath;
        form.multipart = TagAttribute(open, "enctype") == "multipart/form-data";
        bool submitted = false;
        for (std::size_t t = body.find('<', 1); t != std::string::npos; t = body.find('<', t + 1)) {
            const std::size_t close = body.find('>', t);
            const std::string tag = body.substr(t, close - t);
            const std::string name = TagAttribute(tag, "name");
            if (tag.rfind("<input", 0) == 0) {
                const std::string type = TagAttribute(tag, "type");
                bool checked = false;
                TagAttribute(tag, "checked", &checked);
                if (name.empty()) continue;
                if (type == "checkbox" || type == "radio") {
                    if (checked) form.fields.emplace_back(name, TagAttribute(tag, "value").empty() ? "on" : TagAttribute(tag, "value"));
                } else if (type == "file") {
                    form.files.push_back(name);
                } else if (type == "submit" || type == "image" || type == "button" || type == "reset") {
                    if (type == "submit" && !submitted) {
                        form.fields.emplace_back(name, TagAttribute(tag, "value"));
                        submitted = true;
                    }
                } else {
                    form.fields.emplace_back(name, TagAttribute(tag, "value"));
                }
            } else if (tag.rfind("<button", 0) == 0) {
                const std::string type = TagAttribute(tag, "type");
                if (!name.empty() && (type.empty() || type == "submit") && !submitted) {
                    form.fields.emplace_back(name, TagAttribute(tag, "value"));
                    submitted = true;
                }
            } else if (tag.rfind("<select", 0) == 0 && !name.empty()) {
                const std::size_t stop = body.find("</select>", t);
                const std::string options = body.substr(t, stop - t);
                std::string first, chosen;
                bool anySelected = false;
                for (std::size_t o = options.find("<option"); o != std::string::npos; o = options.find("<option", o + 1)) {
                    const std::string otag = options.substr(o, options.find('>', o) - o);
                    bool selected = false;
                    TagAttribute(otag, "selected", &selected);
                    bool hasValue = false;
                    std::string value = TagAttribute(otag, "value", &hasValue);
                    if (!hasValue) {
                        const std::size_t textAt = options.find('>', o) + 1;
                        value = HtmlUnescape(options.substr(textAt, options.find('<', textAt) - textAt));
                    }
                    if (o == options.find("<option")) first = value;
                    if (selected && !anySelected) {
                        chosen = value;
                        anySelected = true;
                    }
                }
                if (options.find("<option") != std::string::npos) form.fields.emplace_back(name, anySelected ? chosen : first);
            } else if (tag.rfind("<textarea", 0) == 0 && !name.empty()) {
                const std::size_t stop = body.find("</textarea>", t);
                form.fields.emplace_back(name, HtmlUnescape(body.substr(close + 1, stop - close - 1)));
            }
        }
        forms.push_back(form);
    }
    return forms;
}

inline std::string UrlEncode(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The form's body and content type.
inline std::pair<std::string, std::string> EncodeForm(const Form& form) {
    std::string body;
    if (!form.multipart) {
        for (const auto& [name, value] : form.fields) {
            body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
        }
        return {body, "application/x-www-form-urlencoded"};
    }
    const std::string boundary = "----omcrawlboundary7MA4YWxk";
    for (const auto& [name, value] : form.fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    for (const std::string& name : form.files) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"; filename=\"\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
}

// Listening TCP sockets on a port: the local addresses as /proc/net/tcp and
// tcp6 write them (hexadecimal).
inline std::vector<std::string> ListeningAddresses(int port) {
    std::vector<std::string> found;
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == portHex) {
                found.push_back(local.substr(0, colon));
            }
        }
    }
    return found;
}

class NamespaceScope {
public:
    // addresses: `ip addr add` arguments for the loopback interface
    // ("192.0.2.1/32"); mounts: scratch folder -> system path it covers.
    NamespaceScope(const std::vector<std::string>& addresses,
                   const std::vector<std::pair<std::string, std::string>>& mounts) {
        if (::geteuid() != 0) {
            error_ = "needs root";
            return;
        }
        net_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        mnt_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        uts_ = ::open("/proc/self/ns/uts", O_RDONLY | O_CLOEXEC);
        // Its own host name too: PAPPL run as root sets the host name (and
        // writes /etc/hostname, covered below) when a settings form sends one.
        if (net_ < 0 || mnt_ < 0 || uts_ < 0 || ::unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0) {
            error_ = "cannot make network and mount namespaces (unshare)";
            return;
        }
        entered_ = true;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error_ = "cannot make the mounts private";
            return;
        }
        std::string ip = "ip link set lo up";
        for (const std::string& a : addresses) ip += " && ip addr add " + a + " dev lo";
        if (std::system((ip + " >/dev/null 2>&1").c_str()) != 0) {
            error_ = "ip cannot set up the loopback interface (" + ip + ")";
            return;
        }
        char hostname[256] = "";
        ::gethostname(hostname, sizeof hostname - 1);
        hostnameFile_ = "/tmp/om-test-hostname-" + std::to_string(::getpid());
        { std::ofstream(hostnameFile_) << hostname << "\n"; }
        if (::mount(hostnameFile_.c_str(), "/etc/hostname", nullptr, MS_BIND, nullptr) != 0) {
            error_ = "cannot cover /etc/hostname";
            return;
        }
        for (const auto& [from, over] : mounts) {
            if (::mount(from.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                error_ = "cannot bind-mount " + from + " over " + over;
                return;
            }
        }
    }

    ~NamespaceScope() {
        if (entered_) {
            ::setns(mnt_, CLONE_NEWNS);
            ::setns(net_, CLONE_NEWNET);
            ::setns(uts_, CLONE_NEWUTS);
        }
        if (uts_ >= 0) ::close(uts_);
        if (net_ >= 0) ::close(net_);
        if (mnt_ >= 0) ::close(mnt_);
        if (!hostnameFile_.empty()) std::remove(hostnameFile_.c_str());
    }

    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

    // Empty when the namespaces are ready; else why not.
    const std::string& Error() const { return error_; }

    // A scratch file system over a path (only in this namespace).
    bool MountTmpfs(const std::string& path) {
        return error_.empty() && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "mode=0755") == 0;
    }

private:
    int net_ = -1;
    int mnt_ = -1;
    int uts_ = -1;
    bool entered_ = false;
    std::string error_;
    std::string hostnameFile_;   // the namespace's /etc/hostname
};

}  // namespace om::test
