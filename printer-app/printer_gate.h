// printer-app/printer_gate.h - one job at a time on each printer
//
// PAPPL 1.3 starts a printer's next job from a new thread, and the thread
// marks the printer busy only once it runs: a second request arriving in
// that gap (a job submitted or cancelled a moment later) can start another
// job on the same printer, or the same job a second time. The jobs are
// then handed the printer's one device connection, which the first to end
// closes under the other, and a job run twice would print twice.
//
// The gate keeps a printer's jobs one after the other: a job holds its
// printer's gate from its start to its end, and a job that ends early
// (cancelled, no document) takes it too before it returns to PAPPL, which
// then closes the device. A job that finds the gate taken waits for it,
// and then prints through a device connection of its own (opened from the
// printer's device URI, closed at its end), since the one PAPPL handed it
// is the other job's. A job that comes through the gate a second time is
// a second run of the same job: it prints nothing. (A job that PAPPL ends
// before any callback, such as a raster of a type the printer does not
// take, escapes the gate.)
//
// A second run of a job is stopped before it starts where possible: PAPPL
// starts a job's thread at _papplJobProcess, which the application takes
// the place of (printer_gate.cpp; an exported symbol PAPPL reaches through
// its global offset table, so the executable's definition comes first).
// Only the first thread of each job goes on into PAPPL's: a second run
// would end the job a second time, listing it twice among the finished
// jobs, and PAPPL's clean-up of old jobs frees such a job while the list
// still holds it. The gate's own check stays for a run that escapes this.
//
// PAPPL 1.3 may start many queued jobs of a printer at once: they pass the
// gate in the order of their ids, the order they were submitted in. A job
// cancelled while it waits at the gate ends at once, except on a file:
// device naming a file, where PAPPL closes the device at every job's end
// and so under the job printing.
//
// A file: device that names a directory: PAPPL 1.3 names the output after
// the job (NAME.prn) and truncates an earlier output of the same name. A
// job on such a device prints through a connection of its own, named after
// the job and its id (NAME-ID.prn, NAME-ID-2.prn when that exists already,
// say after a restart), so no output is ever overwritten; the empty file
// that PAPPL's own connection made is removed at the job's end.
#pragma once

#include <pappl/pappl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace om::app {

// Per printer, in the driver data's extension pointer (drivers.cpp).
struct PrinterGate {
    std::mutex mutex;
    std::condition_variable changed;        // the gate was let go, or a waiting job left
    bool taken = false;
    std::atomic<std::thread::id> owner{};   // the thread holding the gate
    int depth = 0;                          // holds of that thread (the filter's and the callbacks')
    std::multiset<int> waiting;             // ids of the jobs waiting (twice for a job run twice); the lowest goes next
    std::deque<int> started;                // ids of the latest jobs that came through
    std::deque<int> claimed;                // ids of the latest jobs whose thread PAPPL started
};

// Whether this thread is the first PAPPL started for the job (a job of a
// printer without a gate always is).
bool ClaimJobRun(pappl_job_t* job);

// PAPPL 1.3 starts a printer's newest pending job first (it keeps the
// active jobs newest first and starts the first pending one). The thread
// PAPPL started for a job runs the printer's oldest pending job that no
// thread has taken instead, so jobs print in the order of their ids; the
// job PAPPL chose stays pending and a later thread takes it. The job this
// thread runs, claimed; null when the job's run was claimed already.
pappl_job_t* ClaimFirstPendingJob(pappl_job_t* job);

// The output file of a job on a file: device naming a directory, as
// PAPPL 1.3 names it: DIR/NAME.EXT (EXT "prn" or the URI's ?ext=), with
// control characters, non-ASCII bytes and '/' in NAME.EXT made '_'. Empty
// when the URI names no directory.
std::string DirectoryOutput(const char* deviceUri, const char* name);

class GateHold {
public:
    // Takes the gate of the job's printer (again, in the thread that holds
    // it); given is the device PAPPL handed the job.
    GateHold(pappl_job_t* job, pappl_device_t* given);
    ~GateHold();
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

    // The device to print through, or null when a connection of its own
    // could not be opened (the job then fails with that reason).
    pappl_device_t* device() const { return device_; }
    // This run is PAPPL's second run of a job that has come through: it
    // must print nothing.
    bool repeated() const { return repeated_; }
    // The job was cancelled while it waited: it holds no gate and ends.
    bool cancelled() const { return gate_ == nullptr && cancelled_; }

private:
    PrinterGate* gate_ = nullptr;
    pappl_device_t* device_ = nullptr;
    pappl_device_t* own_ = nullptr;
    std::string stray_;   // PAPPL's own output file on a directory device, removed when empty
    bool nested_ = false;
    bool repeated_ = false;
    bool cancelled_ = false;
};

}  // namespace om::app
