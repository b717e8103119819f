// The I/O daemon object: construction and destruction, start-up, the hub
// registration, and the start of the worker threads.

#include "Qorniod.h"

#include "ClientsLock.h"
#include "QorndRc.h"
#include "QorniodSeams.h"
#include "UfraPath.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

const std::string Qorniod::NM_IO_TRACE_FILE = "/var/ufra/qorn/NmTrace.Iod";

QorniodSeams& qorniodSeams()
{
    static QorniodSeams seams;
    return seams;
}

namespace {

// Counts a worker as gone when its thread ends, by returning or by being
// cancelled: a thread-specific value whose destructor the thread library
// runs after the thread's stack is unwound. (A guard object in the thread
// function would put a cleanup in the unwinding path of every cancellation.)
pthread_key_t worker_key;
pthread_once_t worker_key_once = PTHREAD_ONCE_INIT;

void workerGone(void* live)
{
#if defined(__SANITIZE_ADDRESS__)
    // A cancelled worker's frames were unwound without their epilogues, so
    // their redzones are still marked; the sanitizer's own thread teardown,
    // which runs below this frame next, would take them for an overflow.
    // Everything below this frame is dead.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        size_t size = 0;
        char here = 0;
        if (pthread_attr_getstack(&attr, &base, &size) == 0 && &here > static_cast<char*>(base))
            ASAN_UNPOISON_MEMORY_REGION(base, static_cast<size_t>(&here - static_cast<char*>(base)));
        pthread_attr_destroy(&attr);
    }
#endif
    static_cast<std::atomic<int>*>(live)->fetch_sub(1);
}

void countWorkerUntilItEnds(std::atomic<int>& live)
{
    pthread_once(&worker_key_once, [] { pthread_key_create(&worker_key, workerGone); });
    pthread_setspecific(worker_key, &live);
}

// How long the destructor waits for cancelled workers to leave the queues,
// the gate and the mutex it is about to destroy.
const auto WORKERS_GONE_BOUND = std::chrono::seconds(2);

} // namespace

void* c_process_qornd_thr(void* obj)
{
    Qorniod* d = static_cast<Qorniod*>(obj);
    countWorkerUntilItEnds(d->live_workers);
    return d->process_qornd_thr(obj);
}

void* c_process_eio_thr(void* obj)
{
    Qorniod* d = static_cast<Qorniod*>(obj);
    countWorkerUntilItEnds(d->live_workers);
    return d->process_eio_thr(obj);
}

void* c_process_timed_op_thr(void* obj)
{
    Qorniod* d = static_cast<Qorniod*>(obj);
    countWorkerUntilItEnds(d->live_workers);
    return d->process_timed_op_thr(obj);
}

// ---- Construction and destruction ----------------------------------------------

Qorniod::Qorniod()
    : NmDaemon("QORNIOD", ufraPath(NM_IO_TRACE_FILE)), listen_fd(-1), qornd_fd(-1),
      my_source_id(-1), io_clients_mutex(), main_holds_gate(false),
      qornd_appl_name("QORNIOD_QORND"), timed_appl_name("QORNIOD_TIMED"),
      wait_to_refresh_mode(false), wait_to_refresh_interval(0), wait_to_refresh_start(0),
      topo_refresh_pending(false), mng_refresh_pending(false), event_refresh_pending(false),
      last_topo_sequence(0), last_mng_sequence(0), last_event_sequence(0), ppoll_fd(nullptr),
      n_poll_fd(0), incomplete_msg(appl_name, &nm_trace), hub_write_stalled(false),
      live_workers(0)
{
    nm_in_queue.nameQueue("nm_in_queue");
    nm_out_queue.nameQueue("nm_out_queue");
    nm_sent_queue.nameQueue("nm_sent_queue");
    if (qorniodSeams().mutex_init(&io_clients_mutex, nullptr) != 0)
        throw -1;
}

Qorniod::~Qorniod()
{
    NmDaemon::end(0, 0);
    waitWorkersGone();
    if (qornd_fd != -1)
        close(qornd_fd);
    if (listen_fd != -1)
        close(listen_fd);
    for (auto& kind : io_clients) {
        for (const IoClient& c : kind.second) {
            if (c.getSocket() >= 0)
                close(c.getSocket());
        }
        kind.second.clear();
    }
    io_clients.clear();
    freePollArray();
    pthread_mutex_destroy(&io_clients_mutex);
}

void Qorniod::waitWorkersGone()
{
    // A cancelled worker acts on it at its next cancellation point; the
    // queues, the gate and the mutex must outlive its unwinding.
    const auto deadline = std::chrono::steady_clock::now() + WORKERS_GONE_BOUND;
    while (live_workers.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (live_workers.load() > 0)
        QORNIOD_TRACE("ERROR: %d worker threads still running.", live_workers.load());
}

// ---- Start-up ------------------------------------------------------------------

int Qorniod::init()
{
    // The thread that carries out SIGTERM runs before the handler that wakes
    // it is installed.
    int rc = startSigTermWatch();
    if (rc != 0) {
        QORNIOD_TRACE("Qorniod::init: Could not create thread handling SIGTERM. rc=%d.", rc);
        return NM_FAIL_THREAD_CREATE;
    }

    rc = NmDaemon::init();
    if (rc != 0)
        return rc;

    NmDaemon::ignoreChildAndPipe();

    rc = stats_gate.close();
    if (rc != 0) {
        QORNIOD_TRACE("Qorniod::init: Could not lock timed_op_mutex. rc=%d.", rc);
        return CMD_FAILED;
    }
    main_holds_gate = true;

    // Before any worker waits on it: without signalling waitQueue returns at
    // once, and the hub-message worker would spin through the registration.
    nm_in_queue.signalQueue();

    pthread_t thr{};
    rc = startWorker(c_process_qornd_thr, thr);
    if (rc != 0) {
        QORNIOD_TRACE("Qorniod::init: Could not create thread handling incoming NmMsg asynchronous "
                      "from qornd. rc=%d.",
                      rc);
        return NM_FAIL_THREAD_CREATE;
    }
    QORNIOD_TRACE("Qorniod::init: Started thread %d handling incoming NmMsg asynchronous from qornd.",
                  static_cast<int>(thr));
    rc = startWorker(c_process_eio_thr, thr);
    if (rc != 0) {
        QORNIOD_TRACE("Qorniod::init: Could not create thread handling incoming IO requests. rc=%d.",
                      rc);
        return NM_FAIL_THREAD_CREATE;
    }
    QORNIOD_TRACE("Qorniod::init: Started thread %d handling incoming IO requests.",
                  static_cast<int>(thr));
    rc = startWorker(c_process_timed_op_thr, thr);
    if (rc != 0) {
        QORNIOD_TRACE("Qorniod::init: Could not create thread handling timed operations. rc=%d.", rc);
        return NM_FAIL_THREAD_CREATE;
    }
    QORNIOD_TRACE("Qorniod::init: Started thread %d handling timed operations.",
                  static_cast<int>(thr));

    rc = registerQorn();
    QORNIOD_TRACE("Qorniod::init: registered to qornd socket=%d, my source id=%d rc=%d.", qornd_fd,
                  my_source_id, rc);
    if (rc != 0)
        return rc;

    rc = listenClients();
    QORNIOD_TRACE("Qorniod::init: started listen socket=%d to clients rc=%d.", listen_fd, rc);
    return rc;
}

int Qorniod::startWorker(void* (*entry)(void*), pthread_t& thr)
{
    live_workers.fetch_add(1);
    const int rc = qorniodSeams().thread_create(&thr, nullptr, entry, this);
    if (rc != 0) {
        live_workers.fetch_sub(1);
        return rc;
    }
    addThread(static_cast<unsigned long>(thr));
    return 0;
}

int Qorniod::end(int signal, int ret) { return NmDaemon::end(signal, ret); }

// ---- Hub registration ------------------------------------------------------------

int Qorniod::registerQorn()
{
    NmMsg msg(appl_name, &nm_trace);
    const int rc = msg.clientConnect(qornd_fd, QORN_EIOD, true, REGISTER_ATTEMPTS);
    if (rc == NM_SUCCESS) {
        const int id = msg.getSourceId();
        {
            ClientsLock tables(io_clients_mutex);
            my_source_id = id;
        }
        QORNIOD_TRACE("Qorniod::registerQorn: my pluggin source_id=%d", id);
    } else {
        QORNIOD_TRACE("Qorniod::registerQorn: failed clientConnect. rc=%d", rc);
    }
    return rc;
}
