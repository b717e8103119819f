// The switch daemon object: construction and teardown, start-up, the
// registration with the hub and the main thread's loop on the hub
// connection. The in-queue worker and the sender are in QornsmdWorkers.cpp,
// the switch map in SwitchMap.cpp.

#include "Qornsmd.h"

#include "Clock.h"
#include "QorndRc.h"
#include "SignalTrace.h"
#include "UfraPath.h"
#include "traps/SwQueue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#define SMD_TRACE(...)                                                                             \
    nm_trace.trace(appl_name.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, QORNSMD_REVISION,   \
                   __VA_ARGS__)

// One table for the process, handed out by reference: an entry that is replaced takes effect at
// the next call made through it.
QornsmdSeams& qornsmdSeams()
{
    static QornsmdSeams seams;
    return seams;
}

extern "C" {
// pthread_create() takes a plain function, not a member, so each of these entries receives the
// daemon as its argument, as startWorkers() passes it, and calls the member on it.
void* c_process_in_nm_queue_thr(void* daemon)
{
    return static_cast<Qornsmd*>(daemon)->process_in_nm_queue_thr(daemon);
}
void* c_process_out_nm_queue_thr(void* daemon)
{
    return static_cast<Qornsmd*>(daemon)->process_out_nm_queue_thr(daemon);
}
void* c_process_in_sw_queue_thr(void* daemon)
{
    return static_cast<Qornsmd*>(daemon)->process_in_sw_queue_thr(daemon);
}
void* c_process_explore_req_thr(void* daemon)
{
    return static_cast<Qornsmd*>(daemon)->process_explore_req_thr(daemon);
}
void* c_watch_dog_thr(void* daemon)
{
    return static_cast<Qornsmd*>(daemon)->watchDogThr(daemon);
}
void* c_listen_for_traps_thr(void* daemon)
{
    return static_cast<Qornsmd*>(daemon)->listenForTrapsThr(daemon);
}
}

// ---- Construction and teardown ---------------------------------------------------------

Qornsmd::Qornsmd()
    : NmDaemon(APPL_NAME, ufraPath(NM_SM_TRACE_FILE)), in_nm_appl_name("QORNSMD_IN_NM_Q_THR"),
      out_nm_appl_name("QORNSMD_OUT_NM_Q_THR"), in_sw_appl_name(),
      explore_appl_name("QORNSMD_EXP_SW_THR"), hub_msg(APPL_NAME, &nm_trace)
{
    SMD_TRACE("start.");
    sw_ip_map.clear();
    in_nm_queue.clearQueue(nm_trace, appl_name);
    out_nm_queue.clearQueue(nm_trace, appl_name);
    in_sw_queue.clearQueue(nm_trace, appl_name);
    explore_req_queue.clearQueue(nm_trace, appl_name);
    // A throw from here leaves ~Qornsmd() unrun, so the destructor never locks a mutex that was
    // not made.
    if (pthread_mutex_init(&sw_ip_map_mutex, nullptr) != 0)
        throw -1;
}

Qornsmd::~Qornsmd()
{
    SMD_TRACE("end.");
    NmDaemon::end(0, 0);
    // The members go next: the cancelled workers must have stopped using them.
    waitWorkersUnwound();
    {
        SwMapLock g(sw_ip_map_mutex);
        sw_ip_map.clear();
    }
    in_nm_queue.clearQueue(nm_trace, appl_name);
    out_nm_queue.clearQueue(nm_trace, appl_name);
    in_sw_queue.clearQueue(nm_trace, appl_name);
    explore_req_queue.clearQueue(nm_trace, appl_name);
    if (qornd_fd != -1) {
        dropHubSocket();
        SMD_TRACE("socket to qornd closed.");
    }
}

// Counts one worker out, and also takes back the count of a worker that startWorkers() could not
// create. The count changes under life_m, so waitWorkersUnwound() cannot miss the change between
// its test and its sleep.
void Qornsmd::workerUnwound()
{
    std::lock_guard<std::mutex> g(life_m);
    --workers_running;
    life_cv.notify_all();
}

void Qornsmd::waitWorkersUnwound()
{
    std::unique_lock<std::mutex> g(life_m);
    // The wait is bounded and its result is not used: after TEARDOWN_WAIT_MS the teardown goes on
    // whatever the count is.
    life_cv.wait_for(g, std::chrono::milliseconds(TEARDOWN_WAIT_MS),
                     [&] { return workers_running <= 0; });
}

// ---- Start-up and end --------------------------------------------------------------------

// The process's SIGTERM handler, which NmDaemon::init installs, is defined
// with the process entry (QornsmdMain.cpp): named here so that whatever links
// the daemon gets it.
void (*qornsmd_sigterm_handler)(int, siginfo_t*, void*) = handler_sigTerm;

int Qornsmd::init()
{
    // What the SIGTERM handler writes with, ready before it is installed.
    qorndPrepareSignalTrace(nm_trace.getTraceFileName());
    int rc = NmDaemon::init();
    if (rc != 0)
        return rc;
    qornsmd_nm_tr_ptr = &nm_trace;
    NmDaemon::ignoreChildAndPipe();
    SMD_TRACE("after NmDaemon::init()");

    rc = startWorkers();
    if (rc != 0)
        return rc;

    // Translation is optional: a failure is traced and start-up goes on, whereas a failure of
    // NmDaemon::init() or startWorkers() ends init() with its code.
    rc = readFrusTransConfig();
    if (rc != 0)
        SMD_TRACE("Could not read switch FRU translation configuration file. rc=%d. Continue "
                  "without translating",
                  rc);
    SMD_TRACE("Read switch FRU translation configuration.");
    getElaSwEventData();
    return 0;
}

// Starts the workers in table order and gives up at the first failure, without stopping those
// already started. If creation fails at i = 2, the count has been raised three times and lowered
// once, so the two started workers stay counted for the teardown.
int Qornsmd::startWorkers()
{
    // Named before any worker runs: every queue operation reads the name.
    in_nm_queue.nameQueue("in_nm_queue");
    out_nm_queue.nameQueue("out_nm_queue");
    explore_req_queue.nameQueue("explore_req_queue");

    void* (*const entries[])(void*) = {
        c_process_in_nm_queue_thr, c_process_out_nm_queue_thr, c_process_in_sw_queue_thr,
        c_process_explore_req_thr, c_watch_dog_thr,            c_listen_for_traps_thr,
    };
    // The index selects the entry and also its trace text in both switches below, so a change to
    // the order of the table has to be made in all three places.
    for (int i = 0; i < 6; ++i) {
        pthread_t thr{};
        {
            // Counted before the thread exists: a worker that ended at once would otherwise lower
            // the count before it was raised.
            std::lock_guard<std::mutex> g(life_m);
            ++workers_running;
        }
        const int rc = qornsmdSeams().thread_create(&thr, nullptr, entries[i], this);
        if (rc != 0) {
            workerUnwound();
            switch (i) {
            case 0:
                SMD_TRACE("Could not create thread handling incoming nm requests. rc=%d.", rc);
                break;
            case 1:
                SMD_TRACE("Could not create thread handling outgoing messages for NM. rc=%d.", rc);
                break;
            case 2:
                SMD_TRACE("Could not create thread handling incoming sw requests. rc=%d.", rc);
                break;
            case 3:
                SMD_TRACE("Could not create thread handling incoming EXPLORE requests. rc=%d.", rc);
                break;
            case 4:
                SMD_TRACE("Could not create thread handling switch watch-dog. rc=%d.", rc);
                break;
            default:
                SMD_TRACE("Could not create thread handling listen for traps. rc=%d.", rc);
                break;
            }
            return NM_FAIL_THREAD_CREATE;
        }
        addThread(static_cast<unsigned long>(thr));
        const unsigned long id = static_cast<unsigned long>(thr);
        switch (i) {
        case 0: SMD_TRACE("in_nm_queue_thr=%lu created.", id); break;
        case 1: SMD_TRACE("out_nm_queue_thr=%lu created.", id); break;
        case 2: SMD_TRACE("in_sw_queue_thr=%lu created.", id); break;
        case 3: SMD_TRACE("process_explore_req_thr=%lu created.", id); break;
        case 4: SMD_TRACE("watch_dog_thr=%lu created.", id); break;
        default: SMD_TRACE("listenForTrapsThr=%lu created.", id); break;
        }
    }
    in_nm_queue.signalQueue();
    out_nm_queue.signalQueue();
    explore_req_queue.signalQueue();
    in_sw_queue.signalQueue();
    SMD_TRACE("All threads created.");
    return 0;
}

int Qornsmd::end(int signal, int ret) { return NmDaemon::end(signal, ret); }

// ---- Registration ------------------------------------------------------------------------

int Qornsmd::connectToQornd(NmMsg& nm_msg)
{
    int fd = -1;
    const int rc = nm_msg.clientConnect(fd, QORN_SMD, true, REGISTER_ATTEMPTS);
    if (rc != 0) {
        SMD_TRACE("Failed clientConnect. rc=%d.", rc);
        return rc;
    }
    // Stored before the socket is published, so a thread that sees the new socket can already read
    // the id that belongs to it.
    my_source_id = nm_msg.getSourceId();
    // Published only now that the hub has acknowledged it.
    publishHubSocket(fd);
    SMD_TRACE("Registration complete. my pluggin source_id=%d.", my_source_id.load());

    const int map_rc = buildSwIpMap(nm_msg.getDeviceList());
    if (map_rc != 0) {
        SMD_TRACE("Failed to manipulate sw_ip_map rc=%d.", map_rc);
        return -1;
    }
    {
        // This lock serves the listing alone; if it cannot be taken, the listing is left out and
        // the registration still counts as successful.
        SwMapLock g(sw_ip_map_mutex);
        if (g.result() == 0) {
            SMD_TRACE("device ip_list size=%d.", static_cast<int>(sw_ip_map.size()));
            for (const auto& e : sw_ip_map)
                SMD_TRACE("dev=%d ip-addr=%s.", e.first, e.second.getIpAddress().c_str());
        }
    }
    SMD_TRACE("success rc=%d.", 0);
    return 0;
}

void Qornsmd::publishHubSocket(int fd)
{
    std::lock_guard<std::mutex> g(hub_fd_mutex);
    qornd_fd = fd;
}

// Does nothing when no socket is open, so it may be called again after a drop. The shutdown has to
// come before the lock: the sender may hold hub_fd_mutex in a blocked write, and waiting for it
// first could last for ever.
void Qornsmd::dropHubSocket()
{
    const int fd = qornd_fd;
    if (fd < 0)
        return;
    // Only this thread closes the socket, so fd is still ours here; a write
    // blocked on it ends now and the sender lets the mutex go.
    shutdown(fd, SHUT_RDWR);
    // Closing under the mutex, with qornd_fd already -1, keeps the sender from writing to a
    // descriptor number that the system has since given to something else.
    std::lock_guard<std::mutex> g(hub_fd_mutex);
    qornd_fd = -1;
    close(fd);
}

// A negative rounds sets no limit, and 0 tries nothing. With rounds = 3 and no hub there are three
// calls of connectToQornd(), each followed by a sleep, and qornd_fd is still -1 on return; the
// caller learns the outcome from that field.
void Qornsmd::registerUntilConnected(int rounds)
{
    for (int n = 0; qornd_fd == -1 && (rounds < 0 || n < rounds); ++n) {
        if (connectToQornd(hub_msg) != 0)
            ufra::sleepSeconds(RECONNECT_SLEEP_SEC);
    }
}

void Qornsmd::reconnect()
{
    dropHubSocket();
    poll_rec.fd = -1;
    // A message part-read from the old connection has no rest on the new one.
    hub_msg = NmMsg(appl_name, &nm_trace);
    registerUntilConnected();
    poll_rec.fd = qornd_fd;
}

// ---- Main loop ---------------------------------------------------------------------------

int Qornsmd::main()
{
    hub_msg = NmMsg(appl_name, &nm_trace);
    // registerUntilConnected() enters its loop only when it finds -1 here.
    qornd_fd = -1;
    registerUntilConnected();
    SMD_TRACE("connected as qornd client source-id=%d.", my_source_id.load());

    poll_rec.fd = qornd_fd;
    // poll() reports POLLERR, POLLHUP and POLLNVAL whether they are asked for or not; POLLIN and
    // POLLPRI have to be named.
    poll_rec.events = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
    int ret = 0;
    while (mainPass(ret)) {
    }
    poll_rec.fd = -1;
    // A failure, not a clean stop: whoever supervises must see it.
    return ret;
}

// One turn of the loop: wait for the hub, deal with the state of the link, then read and queue at
// most one message. True means carry on, also after a reconnect; false ends main(), and ret has
// then been set to -1.
bool Qornsmd::mainPass(int& ret)
{
    poll_rec.revents = 0;
    const int n = qornsmdSeams().poll_call(&poll_rec, 1, -1);
    if (n < 0) {
        // Copied at once, because the trace call could change errno before it is printed.
        const int e = errno;
        // A signal that interrupts the wait is no failure; the next pass polls again.
        if (e == EINTR || e == EAGAIN)
            return true;
        SMD_TRACE("poll failed - Exiting. errno=%d, str=%s.", e, std::strerror(e));
        ret = -1;
        return false;
    }
    if (n == 0)
        return true;

    // A hang-up is seen before readable data: what is left unread is lost.
    if ((poll_rec.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        SMD_TRACE("got disconnected for qornd. Reconnect.");
        reconnect();
        return true;
    }
    // Urgent and ordinary data can be reported together: with POLLPRI and POLLIN both set, the
    // urgent byte is dropped and the same pass goes on to read the message.
    if ((poll_rec.revents & POLLPRI) != 0)
        drainUrgent(poll_rec.fd);
    if ((poll_rec.revents & POLLIN) == 0)
        return true;

    try {
        // False means that no whole message is there yet. hub_msg is a member so that the part
        // already read survives until a later pass continues it.
        if (!hub_msg.readMsg(poll_rec.fd))
            return true;
    } catch (int e) {
        // After a failed read the place in the byte stream is unknown, so the link is made anew
        // instead of reading on from the middle of a message.
        SMD_TRACE("got readMsg excpetion=%d. Close socket and re-open.", e);
        reconnect();
        return true;
    }
    SMD_TRACE("Got request: cmd=%d, sub-cmd=%d, src=%d, dest=%d, state=%d",
              static_cast<int>(hub_msg.getCommand()), static_cast<int>(hub_msg.getSubCommand()),
              hub_msg.getSourceId(), hub_msg.getDestination(),
              static_cast<int>(hub_msg.getDestinationState()));
    // hub_msg is filled again by the next read, so the worker's queue is given a separate message.
    NmMsg copy(hub_msg);
    const int rc = in_nm_queue.addQueue(copy, nm_trace, appl_name);
    // Unlike a broken link, which reconnect() repairs, a negative result here ends the main loop.
    if (rc < 0) {
        SMD_TRACE("Failed to unlock in_nm_queue rc=%d. break.", rc);
        ret = -1;
        return false;
    }
    return true;
}

void Qornsmd::drainUrgent(int fd)
{
    // Urgent data means nothing on the hub link; left unread it would
    // report the socket ready for ever.
    char byte = 0;
    ssize_t r;
    do {
        // MSG_OOB fetches the single urgent byte that TCP keeps apart from the normal stream, so
        // the ordinary messages are untouched. MSG_DONTWAIT keeps the main thread from blocking
        // when that byte has not arrived; such an error is only traced, and just an interrupted
        // call is repeated.
        r = recv(fd, &byte, 1, MSG_OOB | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    SMD_TRACE("socket=%d: urgent data dropped. rc=%d.", fd, static_cast<int>(r));
}
