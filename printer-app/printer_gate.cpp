// printer-app/printer_gate.cpp - one job at a time on each printer
#include "printer-app/printer_gate.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "base/om_assert.h"

namespace om::app {
namespace {

constexpr std::size_t kRememberedJobs = 256;

PrinterGate* GateOf(pappl_job_t* job) {
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(papplJobGetPrinter(job), &data) == nullptr) return nullptr;
    return static_cast<PrinterGate*>(data.extension);
}

void LogDeviceError(const char* message, void* job) {
    papplLogJob(static_cast<pappl_job_t*>(job), PAPPL_LOGLEVEL_ERROR, "%s", message);
}

// A name for the job's own output on a directory device that no file has.
std::string UniqueOutputName(const char* uri, pappl_job_t* job) {
    const char* jobName = papplJobGetName(job);
    const std::string base = std::string(jobName != nullptr && jobName[0] != '\0' ? jobName : "job") + "-" +
                             std::to_string(papplJobGetID(job));
    std::string name = base;
    struct stat st {};
    for (int n = 2; n < 1000 && ::stat(DirectoryOutput(uri, name.c_str()).c_str(), &st) == 0; ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

// Whether a job may end while another prints: PAPPL closes a file:
// device at every job's end, which only a directory device (where every
// job prints through its own connection) takes.
bool MayEndWhileWaiting(const char* uri) {
    return uri == nullptr || std::strncmp(uri, "file:", 5) != 0 || !DirectoryOutput(uri, "job").empty();
}

}  // namespace

std::string DirectoryOutput(const char* deviceUri, const char* name) {
    if (deviceUri == nullptr || std::strncmp(deviceUri, "file://", 7) != 0) return "";
    std::string path = deviceUri + 7;
    std::string ext = "prn";
    if (const std::size_t q = path.find('?'); q != std::string::npos) {
        const std::string query = path.substr(q + 1);
        path.erase(q);
        if (query.compare(0, 4, "ext=") == 0 && query.find('/') == std::string::npos) ext = query.substr(4);
    }
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    std::string file = std::string(name) + "." + ext;
    for (char& c : file) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '/') c = '_';
    }
    return path + "/" + file;
}

namespace {

struct Pending {
    std::vector<std::pair<int, pappl_job_t*>> jobs;   // id, job: the printer's pending jobs
};

void NotePending(pappl_job_t* job, void* data) {
    if (papplJobGetState(job) == IPP_JSTATE_PENDING) {
        static_cast<Pending*>(data)->jobs.emplace_back(papplJobGetID(job), job);
    }
}

}  // namespace

pappl_job_t* ClaimFirstPendingJob(pappl_job_t* job) {
    PrinterGate* gate = GateOf(job);
    if (gate == nullptr) return job;
    Pending pending;
    papplPrinterIterateActiveJobs(papplJobGetPrinter(job), NotePending, &pending, 1, 0);
    std::sort(pending.jobs.begin(), pending.jobs.end());
    const int id = papplJobGetID(job);
    std::lock_guard<std::mutex> lock(gate->mutex);
    for (const auto& [earlier, other] : pending.jobs) {
        if (earlier >= id) break;
        if (std::find(gate->claimed.begin(), gate->claimed.end(), earlier) != gate->claimed.end()) continue;
        gate->claimed.push_back(earlier);
        if (gate->claimed.size() > kRememberedJobs) gate->claimed.pop_front();
        return other;
    }
    if (std::find(gate->claimed.begin(), gate->claimed.end(), id) != gate->claimed.end()) return nullptr;
    gate->claimed.push_back(id);
    if (gate->claimed.size() > kRememberedJobs) gate->claimed.pop_front();
    return job;
}

bool ClaimJobRun(pappl_job_t* job) {
    PrinterGate* gate = GateOf(job);
    if (gate == nullptr) return true;
    const int id = papplJobGetID(job);
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (std::find(gate->claimed.begin(), gate->claimed.end(), id) != gate->claimed.end()) return false;
    gate->claimed.push_back(id);
    if (gate->claimed.size() > kRememberedJobs) gate->claimed.pop_front();
    return true;
}

GateHold::GateHold(pappl_job_t* job, pappl_device_t* given) : gate_(GateOf(job)), device_(given) {
    if (gate_ == nullptr) return;
    if (gate_->owner.load() == std::this_thread::get_id()) {   // the filter's hold, taken again by the callbacks
        nested_ = true;
        ++gate_->depth;
        return;
    }
    const int id = papplJobGetID(job);
    const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job));
    std::unique_lock<std::mutex> lock(gate_->mutex);
    const bool waited = gate_->taken || (!gate_->waiting.empty() && *gate_->waiting.begin() < id);
    if (waited) papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Another job of this printer is under way; waiting for it to end.");
    // A second run of a job waits beside the first (an id may be in the
    // set twice), and comes through after it as a repeated run.
    const auto mine = gate_->waiting.insert(id);
    while (gate_->taken || *gate_->waiting.begin() != id) {
        if (papplJobIsCanceled(job) && MayEndWhileWaiting(uri)) {
            gate_->waiting.erase(mine);
            gate_->changed.notify_all();
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Cancelled while waiting for the printer.");
            gate_ = nullptr;
            cancelled_ = true;
            return;
        }
        gate_->changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    gate_->waiting.erase(mine);
    gate_->taken = true;
    lock.unlock();
    gate_->owner.store(std::this_thread::get_id());
    gate_->depth = 1;

    repeated_ = std::find(gate_->started.begin(), gate_->started.end(), id) != gate_->started.end();
    if (repeated_) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "PAPPL started this job a second time; the second run prints nothing.");
        return;
    }
    gate_->started.push_back(id);
    if (gate_->started.size() > kRememberedJobs) gate_->started.pop_front();

    const char* jobName = papplJobGetName(job);
    stray_ = DirectoryOutput(uri, jobName != nullptr ? jobName : "");
    if (!waited && stray_.empty()) return;
    const std::string name = stray_.empty() ? std::string(jobName != nullptr ? jobName : "job") : UniqueOutputName(uri, job);

    // The other job's end closes the shared connection, possibly a moment
    // after it let the gate go: a device that takes one user at a time
    // may still be busy. A few tries, a tenth of a second apart.
    for (int attempt = 0; attempt < 50 && own_ == nullptr && uri != nullptr; ++attempt) {
        own_ = papplDeviceOpen(uri, name.c_str(), LogDeviceError, job);
        if (own_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    device_ = own_;
}

GateHold::~GateHold() {
    if (gate_ == nullptr) return;
    if (nested_) {
        --gate_->depth;
        return;
    }
    if (own_ != nullptr) papplDeviceClose(own_);
    struct stat st {};
    if (!stray_.empty() && ::stat(stray_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        ::unlink(stray_.c_str());
    }
    gate_->depth = 0;
    gate_->owner.store(std::thread::id());
    {
        std::lock_guard<std::mutex> lock(gate_->mutex);
        gate_->taken = false;
    }
    gate_->changed.notify_all();
}

}  // namespace om::app

// PAPPL's job thread, started for a job once only (see printer_gate.h).
extern "C" void* _papplJobProcess(pappl_job_t* job) {
    using Process = void* (*)(pappl_job_t*);
    static const Process papplProcess = reinterpret_cast<Process>(dlsym(RTLD_NEXT, "_papplJobProcess"));
    // PAPPL calls this only because it has the function.
    OM_ASSERT(papplProcess != nullptr);
    if (papplProcess == nullptr) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "PAPPL's job thread was not found; the job cannot print.");
        return nullptr;
    }
    pappl_job_t* first = om::app::ClaimFirstPendingJob(job);
    if (first == nullptr) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "PAPPL started a second thread for this job; it ends at once.");
        return nullptr;
    }
    if (first != job) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Job %d was queued first; it prints before this one.",
                    papplJobGetID(first));
    }
    return papplProcess(first);
}
