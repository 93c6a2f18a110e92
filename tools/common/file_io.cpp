// tools/common/file_io.cpp - inputs, outputs through a temporary file
#include "tools/common/file_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/common/cli.h"

namespace om::tools {
namespace {

// Temporary files of the outputs that are open, for the signal handler.
// A slot is filled completely before it is marked in use.
constexpr int kTempSlots = 16;
constexpr std::size_t kTempPathMax = 4096;
// Fixed arrays rather than strings, so the signal handler touches no heap memory and only calls
// unlink, which is async-signal-safe.
char g_tempPaths[kTempSlots][kTempPathMax];
// One flag per slot, set to 1 only after the path has been copied into its slot.
volatile std::sig_atomic_t g_tempInUse[kTempSlots];
bool g_handlersInstalled = false;

// Removes every registered temporary file, then restores the default action and raises the signal
// again, so the process still ends as killed by that signal.
extern "C" void RemoveTempFilesAndDie(int sig) {
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_tempInUse[i]) ::unlink(g_tempPaths[i]);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void InstallHandlers() {
    // Only the first call installs the handlers; later outputs reuse them.
    if (g_handlersInstalled) return;
    g_handlersInstalled = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempFilesAndDie);
}

void RegisterTemp(const std::string& path) {
    // A path too long for a slot, or a seventeenth open temporary, is not tracked, and such a file
    // would not be removed on a signal.
    if (path.size() >= kTempPathMax) return;
    for (int i = 0; i < kTempSlots; ++i) {
        if (!g_tempInUse[i]) {
            std::memcpy(g_tempPaths[i], path.c_str(), path.size() + 1);
            g_tempInUse[i] = 1;
            return;
        }
    }
}

void UnregisterTemp(const std::string& path) {
    for (int i = 0; i < kTempSlots; ++i) {
        // Clears every slot holding this path, freeing it for reuse.
        if (g_tempInUse[i] && path == g_tempPaths[i]) g_tempInUse[i] = 0;
    }
}

// Must be called before anything else can change errno.
std::string ErrnoText() { return std::strerror(errno); }

// The regular files this run reads and the existing regular files it
// replaces, by device and inode: an output is never one of the inputs,
// whatever names (links, "-" redirected from a file) lead to them.
struct FileId {
    dev_t device;
    ino_t inode;
    std::string name;
};
// Filled as regular inputs open, while g_outputs is filled as existing regular files are chosen
// for replacement. Each is checked against the other, so whichever of the two is opened second is
// refused.
std::vector<FileId> g_inputs;
std::vector<FileId> g_outputs;

// Matches by device and inode only; the stored name serves the message.
const FileId* FindFile(const std::vector<FileId>& files, const struct stat& st) {
    for (const FileId& f : files) {
        if (f.device == st.st_dev && f.inode == st.st_ino) return &f;
    }
    return nullptr;
}

}  // namespace

std::string DisplayName(const std::string& path) {
    return path == "-" ? std::string("standard input") : path;
}

// Standard input is not owned, so the destructor leaves it open.
InputFile::InputFile(const std::string& path) : name_(DisplayName(path)) {
    if (path == "-") {
        file_ = stdin;
        Register();
        return;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) Fail("cannot open " + path + ": " + ErrnoText());
    owned_ = true;
    Register();
}

void InputFile::Register() {
    struct stat st {};
    // fstat on the open descriptor identifies the file even when "-" is redirected from it.
    if (::fstat(::fileno(file_), &st) != 0) Fail("cannot read " + name_ + ": " + ErrnoText());
    // A directory is refused here with the EISDIR wording.
    if (S_ISDIR(st.st_mode)) Fail("cannot read " + name_ + ": " + std::strerror(EISDIR));
    // Pipes, terminals and other non-regular inputs are not recorded, since no output can replace
    // them.
    if (!S_ISREG(st.st_mode)) return;
    if (const FileId* out = FindFile(g_outputs, st)) {
        Fail("input " + name_ + " is the output " + out->name + " of this run: writing it would destroy the input; give the output another name");
    }
    g_inputs.push_back({st.st_dev, st.st_ino, name_});
}

InputFile::~InputFile() {
    if (owned_) std::fclose(file_);
}

namespace {

// The descriptor a name stands for when it is one of the process's own:
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N; -1 otherwise.
int OwnDescriptor(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t n = std::strlen(prefix);
        // The number part must be 1 to 9 characters long, so "/dev/fd/" alone is skipped and the
        // value cannot overflow an int.
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
        int fd = 0;
        for (std::size_t i = n; i < path.size(); ++i) {
            // A non-digit makes the whole name not a descriptor: "/dev/fd/1x" gives -1, while
            // "/proc/self/fd/12" gives 12.
            if (path[i] < '0' || path[i] > '9') return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // "a/b/c.png" gives "a/b/", keeping the slash; a bare name gives "".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ReadLink(const std::string& path) {
    std::vector<char> buf(256);
    while (true) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) Fail("cannot follow the link " + path + ": " + ErrnoText());
        // readlink neither terminates the text nor reports truncation. A result that fills the
        // buffer may be cut, so the buffer doubles (256, 512, ...) and the call repeats.
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

OutputTarget ResolveOutput(const std::string& path) {
    constexpr int kMaxLinks = 40;   // as the kernel allows
    std::string p = path;
    // Up to 41 names are examined; a chain of more than 40 links ends in the failure after the
    // loop.
    for (int links = 0; links <= kMaxLinks; ++links) {
        // Checked before lstat, so /dev/stdout is used as the inherited descriptor rather than
        // followed as a link.
        const int fd = OwnDescriptor(p);
        if (fd >= 0) return {OutputKind::kDescriptor, p, fd};
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            // A missing name, including the missing target of a dangling link, becomes a new file
            // at the resolved path.
            if (errno == ENOENT) return {OutputKind::kNewFile, p, -1};
            Fail("cannot write " + path + ": " + ErrnoText());
        }
        if (S_ISLNK(st.st_mode)) {
            const std::string link = ReadLink(p);
            // A relative target is taken from the link's own folder: "d/out" pointing to "x.png"
            // continues with "d/x.png".
            p = !link.empty() && link[0] == '/' ? link : FolderOf(p) + link;
            continue;
        }
        if (S_ISREG(st.st_mode)) return {OutputKind::kRegularFile, p, -1};
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return {OutputKind::kStream, p, -1};
        if (S_ISSOCK(st.st_mode)) return {OutputKind::kSocket, p, -1};
        if (S_ISDIR(st.st_mode)) Fail("output " + path + " is a directory, not a file");
        Fail("output " + path + " is a block device; outputs are files, character devices, FIFOs or sockets");
    }
    Fail("cannot write " + path + ": too many levels of symbolic links");
}

bool IsFileOutput(const std::string& path) {
    // Throws rather than returning false for the kinds ResolveOutput refuses: directories, block
    // devices and lstat failures other than a missing name.
    const OutputKind kind = ResolveOutput(path).kind;
    return kind == OutputKind::kNewFile || kind == OutputKind::kRegularFile;
}

void RefuseNamesDerivedFrom(const std::string& base, const std::string& option) {
    if (base == "-") UsageError(option + " - : the files of pages and planes need a name, not standard output");
    // The derived names are separate files beside the base, so only a regular or new file is
    // accepted as a base.
    if (IsFileOutput(base)) return;
    UsageError(option + " " + base + ": the files of pages and planes are named after it (" +
               PageFileName(base, 1, true, 'C') + " ...), but it is not a regular file");
}

void RequireExtension(const std::string& option, const std::string& path, std::span<const FileFormat> formats) {
    const std::string ext = Extension(path);
    // A name without an extension and standard output are accepted as they stand, as is (further
    // down) any output that is not a file.
    if (path == "-" || ext.empty()) return;
    for (const FileFormat& f : formats) {
        // Extension has already lowered the case, so "out.PNG" matches ".png".
        if (ext == f.extension) return;
    }
    if (!IsFileOutput(path)) return;
    UsageError(option + " " + path + ": " + ToolName() + " writes " + FormatList(formats) + " here, not a " + ext +
               " file; give the name one of these extensions");
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        file_ = stdout;
        toStdout_ = true;
        path_ = "standard output";
        return;
    }
    const OutputTarget target = ResolveOutput(path);
    // Files are written to a temporary beside the target and moved into place by Commit; devices,
    // FIFOs, sockets and descriptors are written directly.
    if (target.kind == OutputKind::kNewFile || target.kind == OutputKind::kRegularFile) {
        OpenTemporary(target);
    } else {
        OpenInPlace(target);
    }
}

void OutputFile::OpenTemporary(const OutputTarget& target) {
    const std::string dir = FolderOf(target.path);
    const std::string base = target.path.substr(dir.size());
    // A resolved path ending in '/' leaves no file name.
    if (base.empty()) Fail("output " + path_ + " names a directory, not a file");
    struct stat existing {};
    if (target.kind == OutputKind::kRegularFile && ::stat(target.path.c_str(), &existing) == 0) {
        // Compared by inode, so a hard link or symbolic link to an input is caught as well.
        if (const FileId* in = FindFile(g_inputs, existing)) {
            Fail("output " + path_ + " is the input " + in->name +
                 " of this run: writing it would destroy the input; give the output another name");
        }
        // Root may write anything: a file without any write permission is
        // still one its owner meant to keep.
        if ((existing.st_mode & 0222) == 0 || ::access(target.path.c_str(), W_OK) != 0) {
            Fail("output " + path_ + " is read-only; it is not replaced (make it writable, or give another name)");
        }
        // Recorded so that opening the same file later as an input is refused too.
        g_outputs.push_back({existing.st_dev, existing.st_ino, path_});
    }
    // "d/out.png" gives "d/.out.png.XXXXXX", a hidden file in the same folder, so the final rename
    // stays within one filesystem.
    std::string pattern = dir + "." + base + ".XXXXXX";
    // The handlers exist before the file does, and the path is registered right after mkstemp, so
    // a signal leaves no temporary behind.
    InstallHandlers();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail("cannot create a file in " + (dir.empty() ? std::string(".") : dir) + ": " + ErrnoText());
    tempPath_ = pattern;
    target_ = target.path;
    RegisterTemp(tempPath_);
    // mkstemp creates the file 0600; give it the permissions of the file it
    // replaces, or those a new file gets.
    struct stat st {};
    // The replaced file's mode is copied, including its set-id and sticky bits.
    if (target.kind == OutputKind::kRegularFile && ::stat(target.path.c_str(), &st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once; with umask
        // 022 a new file gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        ::close(fd);
        // tempPath_ is already set, so Discard removes and unregisters the temporary file.
        Discard();
        Fail("cannot write " + path_ + ": " + ErrnoText());
    }
}

void OutputFile::OpenInPlace(const OutputTarget& target) {
    int fd = -1;
    switch (target.kind) {
        case OutputKind::kDescriptor:
            // The duplicate is at least 3 and close-on-exec, so closing the output in Commit
            // leaves the process's own descriptor open.
            fd = ::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 3);
            break;
        case OutputKind::kStream:
            // O_NOCTTY keeps a terminal from becoming the controlling terminal; opening a FIFO for
            // writing waits until a reader opens it.
            fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            break;
        case OutputKind::kSocket: {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // sun_path must also hold the terminating NUL.
            if (target.path.size() >= sizeof address.sun_path) {
                Fail("cannot write " + path_ + ": the socket's name is too long");
            }
            std::memcpy(address.sun_path, target.path.c_str(), target.path.size() + 1);
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                // errno is saved around close so the message reports why connect failed.
                const int error = errno;
                ::close(fd);
                fd = -1;
                errno = error;
            }
            break;
        }
        case OutputKind::kNewFile:
        case OutputKind::kRegularFile:
            // These kinds go to OpenTemporary instead, and fd stays -1 here.
            break;
    }
    if (fd < 0) Fail("cannot write " + path_ + ": " + ErrnoText());
    // A reader that goes away is a write error to report, not a silent death.
    if (target.kind != OutputKind::kDescriptor) std::signal(SIGPIPE, SIG_IGN);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        ::close(fd);
        Fail("cannot write " + path_ + ": " + ErrnoText());
    }
}

OutputFile::~OutputFile() {
    // An output never committed leaves its target as it was: the temporary is closed and removed.
    if (!committed_) Discard();
}

void OutputFile::Write(const void* data, std::size_t size) {
    if (size == 0) return;
    // A short fwrite counts as a failure, with errno as the reason.
    if (std::fwrite(data, 1, size, file_) != size) Fail("cannot write " + path_ + ": " + ErrnoText());
}

void OutputFile::Commit() {
    if (toStdout_) {
        // Standard output is flushed but not closed; RunTool flushes and checks it again at the
        // end.
        if (std::fflush(stdout) != 0) Fail("cannot write standard output: " + ErrnoText());
        committed_ = true;
        return;
    }
    // Checking ferror as well catches a failure of any earlier buffered write, not only of this
    // flush.
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const int closed = std::fclose(file_);
    // Nulled before any Fail, so Discard does not close the stream a second time.
    file_ = nullptr;
    if (!written || closed != 0) Fail("cannot write " + path_ + ": " + ErrnoText());
    if (tempPath_.empty()) {   // written in place
        committed_ = true;
        return;
    }
    struct stat st {};
    // target_ is the resolved path, so rename replaces the file itself, not a link leading to it.
    // With more than one hard link, the content is copied instead so that the inode stays.
    if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        CopyIntoLinkedFile();
    } else if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        Fail("cannot rename " + tempPath_ + " to " + target_ + ": " + ErrnoText());
    }
    UnregisterTemp(tempPath_);
    committed_ = true;
}

// A file with other names (hard links) keeps its inode, so every name sees
// the new content: the finished temporary file is copied into it, which
// only then is truncated, and removed.
void OutputFile::CopyIntoLinkedFile() {
    const int from = ::open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) Fail("cannot read back " + tempPath_ + ": " + ErrnoText());
    // Truncation happens only now, after the temporary is complete and open for reading, so any
    // failure before this point leaves the target intact.
    const int to = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (to < 0) {
        const std::string why = ErrnoText();
        ::close(from);
        Fail("cannot write " + path_ + ": " + why);
    }
    std::vector<char> buffer(1 << 16);
    std::string error;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        // An interrupted read is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read back " + tempPath_ + ": " + ErrnoText();
            break;
        }
        if (n == 0) break;
        // write may take only part of the buffer; the loop continues from done until all n bytes
        // are out.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write of zero bytes is reported with the EIO text.
                error = "cannot write " + path_ + ": " + (w < 0 ? ErrnoText() : std::string(std::strerror(EIO)));
                break;
            }
            done += w;
        }
        if (!error.empty()) break;
    }
    ::close(from);
    // A failure reported only at close counts too, unless an earlier error is already kept.
    if (::close(to) != 0 && error.empty()) error = "cannot write " + path_ + ": " + ErrnoText();
    // On failure the temporary stays for now; since committed_ is false, the destructor's Discard
    // then removes it.
    if (!error.empty()) Fail(error);
    ::unlink(tempPath_.c_str());
}

void OutputFile::Discard() {
    // An OutputFile never closes standard output.
    if (toStdout_) return;
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        UnregisterTemp(tempPath_);
    }
}

}  // namespace om::tools
