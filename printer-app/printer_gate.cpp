// printer-app/printer_gate.cpp - one job at a time on each printer
#include "printer-app/printer_gate.h"

#include <algorithm>
#include <chrono>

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

}  // namespace

GateHold::GateHold(pappl_job_t* job, pappl_device_t* given) : gate_(GateOf(job)), device_(given) {
    if (gate_ == nullptr) return;
    if (gate_->owner.load() == std::this_thread::get_id()) {   // the filter's hold, taken again by the callbacks
        nested_ = true;
        ++gate_->depth;
        return;
    }
    const bool waited = !gate_->mutex.try_lock();
    if (waited) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Another job of this printer is under way; waiting for it to end.");
        gate_->mutex.lock();
    }
    gate_->owner.store(std::this_thread::get_id());
    gate_->depth = 1;

    const int id = papplJobGetID(job);
    repeated_ = std::find(gate_->started.begin(), gate_->started.end(), id) != gate_->started.end();
    if (repeated_) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "PAPPL started this job a second time; the second run prints nothing.");
        return;
    }
    gate_->started.push_back(id);
    if (gate_->started.size() > kRememberedJobs) gate_->started.pop_front();
    if (!waited) return;

    // The other job's end closes the shared connection, possibly a moment
    // after it let the gate go: a device that takes one user at a time
    // may still be busy. A few tries, a tenth of a second apart.
    const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job));
    for (int attempt = 0; attempt < 50 && own_ == nullptr && uri != nullptr; ++attempt) {
        own_ = papplDeviceOpen(uri, "job", LogDeviceError, job);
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
    gate_->depth = 0;
    gate_->owner.store(std::thread::id());
    gate_->mutex.unlock();
}

}  // namespace om::app
