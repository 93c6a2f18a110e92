// printer-app/printer_gate.h - one job at a time on each printer
//
// PAPPL 1.3 starts a printer's next job from a new thread, and the thread
// marks the printer busy only once it runs: a second request arriving in
// that gap (a job submitted or cancelled a moment later) can start another
// job on the same printer. Both jobs are then handed the printer's one
// device connection, and the first to end closes it under the other.
//
// The gate keeps the printers' jobs one after the other: a job holds its
// printer's gate from its start to its end, and a job that ends early
// (cancelled, no document) takes it too before it returns to PAPPL, which
// then closes the device. A job that finds the gate taken waits for it,
// and then prints through a device connection of its own (opened from the
// printer's device URI, closed at its end), since the one PAPPL handed it
// is the other job's. (A job that PAPPL ends before any callback, such as
// a raster of a type the printer does not take, escapes the gate.)
#pragma once

#include <pappl/pappl.h>

#include <mutex>

namespace om::app {

// Per printer, in the driver data's extension pointer (drivers.cpp).
struct PrinterGate {
    std::recursive_mutex mutex;   // recursive: the Ghostscript filter holds it around the raster callbacks
};

class GateHold {
public:
    // Takes the gate of the job's printer; given is the device PAPPL
    // handed the job.
    GateHold(pappl_job_t* job, pappl_device_t* given);
    ~GateHold();
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

    // The device to print through, or null when a connection of its own
    // could not be opened (the job then fails with that reason).
    pappl_device_t* device() const { return device_; }
    bool waited() const { return waited_; }

private:
    PrinterGate* gate_ = nullptr;
    pappl_device_t* device_ = nullptr;
    pappl_device_t* own_ = nullptr;
    bool waited_ = false;
};

}  // namespace om::app
