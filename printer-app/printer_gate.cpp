// printer-app/printer_gate.cpp - one job at a time on each printer
#include "printer-app/printer_gate.h"

#include <chrono>
#include <thread>

namespace om::app {
namespace {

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
    if (gate_->mutex.try_lock()) return;
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Another job of this printer is under way; waiting for it to end.");
    gate_->mutex.lock();
    waited_ = true;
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
    if (own_ != nullptr) papplDeviceClose(own_);
    if (gate_ != nullptr) gate_->mutex.unlock();
}

}  // namespace om::app
