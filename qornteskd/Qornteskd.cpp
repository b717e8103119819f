// The daemon object: construction and destruction, the start-up, the two
// registrations and the end. The poll loop is in QornteskdPoll.cpp.

#include "Qornteskd.h"

#include "NmTrace.h"
#include "QorndRc.h"
#include "SignalTrace.h"
#include "UfraPath.h"
#include "WakeFd.h"

#include <signal.h>
#include <unistd.h>

// Sets up the queues that join the threads, starts the two workers, connects to the hub and the
// hardware server, and takes it all down again. The constructor opens no socket; init does the
// steps that report failure and returns at the first error, leaving what was already started to
// the destructor. Each worker is given the daemon's address, so the object must stay alive until
// the destructor has joined them. A socket descriptor of -1 means not connected.
Qornteskd::Qornteskd()
    : NmDaemon("QORNTESKD", ufraPath(NM_TESKD_TRACE_FILE)), nm_in_queue(), nm_out_queue(),
      pold_in_queue(), pold_out_queue(), my_source_id(0), lparID(0), qornd_fd(-1),
      pold_fd(-1), pold_devs(), nm_appl_name("NM_QORNTESKD"),
      pold_appl_name("POLD_QORNTESKD"), eventLog(), cecStateChangeTable(), hcaInfoChangeTable(),
      create_thread(pthread_create), workers(), poll_fds(), poll_count(0), poll_ready(0),
      poll_timeout(-1), qornd_retry_at(), pold_retry_at()
{
    eventLog.setTraceFileName(EVENT_LOG_FILE);
    // Every queue operation reads its queue's name, so the names are set
    // before any worker can run; signalling is switched on by init.
    nm_in_queue.nameQueue("nm_in_queue");
    nm_out_queue.nameQueue("nm_out_queue");
    pold_in_queue.nameQueue("pold_in_queue");
    pold_out_queue.nameQueue("pold_out_queue");
    // One descriptor serves both out-queues, so an addition to either wakes the same poll.
    wake_fd = qorn::openWakeFd();
    nm_out_queue.wakeOnAdd(wake_fd);
    pold_out_queue.wakeOnAdd(wake_fd);
}

Qornteskd::~Qornteskd()
{
    if (qornd_fd != -1)
        close(qornd_fd);
    if (pold_fd != -1)
        close(pold_fd);
    // The system may hand out a closed number again, so -1 keeps later code from using a
    // descriptor that now belongs to something else.
    qornd_fd = -1;
    pold_fd = -1;
    TESKD_TRACE("Sockets to qornd and pold closed!");
    NmDaemon::end(0, 0);
    // The members go next: a cancelled worker must have stopped using them.
    joinWorkers();
    TESKD_TRACE("qornteskd threads closed.");
    pold_devs.clear();
    // The out-queues let go of the descriptor before it is closed, so no addition can poke a
    // closed or reused number.
    nm_out_queue.wakeOnAdd(-1);
    pold_out_queue.wakeOnAdd(-1);
    if (wake_fd >= 0)
        close(wake_fd);
    wake_fd = -1;
}

int Qornteskd::init()
{
    // The SIGTERM handler writes its line from what is prepared here.
    qorndPrepareSignalTrace(nm_trace.getTraceFileName());

    int rc = NmDaemon::init();
    if (rc != 0)
        return rc;

    NmDaemon::ignoreChildAndPipe();

    pthread_t nm_thr{};
    rc = create_thread(&nm_thr, nullptr, c_processNmThr, this);
    if (rc != 0) {
        TESKD_TRACE("Could not create thread to process the NmMsg qornd queue. rc = %d.", rc);
        return NM_FAIL_THREAD_CREATE;
    }
    addThread(static_cast<unsigned long>(nm_thr));
    // Recorded as soon as the thread exists, so that if a later step of init fails, the destructor
    // still joins it.
    workers.push_back(nm_thr);
    TESKD_TRACE("Started thread %lu to process the NmMsg qornd queue.",
                static_cast<unsigned long>(nm_thr));

    pthread_t pold_thr{};
    rc = create_thread(&pold_thr, nullptr, c_processPoldThr, this);
    if (rc != 0) {
        TESKD_TRACE("Could not create thread to process the PoldMsg pold_srvr queue. rc = %d.", rc);
        // The first worker is already running here and stays in workers; the caller gets the
        // daemon's own code, while pthread's number appears only in the trace.
        return NM_FAIL_THREAD_CREATE;
    }
    addThread(static_cast<unsigned long>(pold_thr));
    workers.push_back(pold_thr);
    TESKD_TRACE("Started thread %lu processing PoldMsg pold_srvr queue.",
                static_cast<unsigned long>(pold_thr));

    rc = registerQorn();
    if (rc != 0) {
        TESKD_TRACE("Unable to register to qornd socket %d. rc = %d.", qornd_fd, rc);
        return rc;
    }
    TESKD_TRACE("Registered to qornd socket %d, my source ID = %d.", qornd_fd, my_source_id);

    // Success means connected with the register request queued, not yet accepted: the poll loop
    // has to write it, and updatePoldRegistrationState handles the answer.
    rc = registerPold();
    if (rc != 0) {
        TESKD_TRACE("Unable to register to hardware server socket %d. rc = %d.", pold_fd, rc);
        return rc;
    }
    TESKD_TRACE("Registered to pold socket %d.", pold_fd);

    // The workers wait on the in-queues; the loop never waits on the out-queues.
    nm_in_queue.signalQueue();
    pold_in_queue.signalQueue();
    return 0;
}

int Qornteskd::end(int sig, int ret) { return NmDaemon::end(sig, ret); }

// pthread_join has no time limit, so the workers must have been told to stop before this call.
// Clearing the list makes a second call harmless, since a thread may be joined only once.
void Qornteskd::joinWorkers()
{
    for (pthread_t t : workers)
        pthread_join(t, nullptr);
    workers.clear();
}

int Qornteskd::registerQorn()
{
    NmMsg reg(appl_name, &nm_trace);
    const int rc = reg.clientConnect(qornd_fd, QORN_TESKD, true, CONNECT_ATTEMPTS);
    if (rc != 0) {
        TESKD_TRACE("Failed clientConnect. rc = %d.", rc);
        return rc;
    }

    // The source ID and device list are read only after clientConnect has returned 0.
    my_source_id = reg.getSourceId();
    const std::map<int, NmDevice> devices = reg.getDeviceList();
    TESKD_TRACE("Socket = %d. my_source_id = %d, num_devs = %d. Details: ", qornd_fd, my_source_id,
                static_cast<int>(devices.size()));
    for (const auto& d : devices)
        TESKD_TRACE("Device ID = %d, vport = %#010x", d.first,
                    static_cast<unsigned>(d.second.getVportIpAddr()));
    // The list is applied in full: devices that are down or absent lose their record, so an empty
    // list empties pold_devs.
    processUpdateDevMap(devices);
    TESKD_TRACE("Socket = %d. my_source_id = %u, num_devs = %u", qornd_fd,
                static_cast<unsigned>(my_source_id), static_cast<unsigned>(devices.size()));
    return 0;
}

int Qornteskd::registerPold()
{
    const int rc = PoldMsg::clientConnect(pold_fd, "Qornteskd", false, CONNECT_ATTEMPTS);
    if (rc != 0) {
        TESKD_TRACE("Failed clientConnect. rc = %d.", rc);
        return rc;
    }
    TESKD_TRACE("Socket = %d. No parsed info.", pold_fd);

    PoldMsg reg;
    reg.msgRegister(pold_fd, false, nm_trace);
    reg.dumpPacket("Qornteskd::registerPold", nm_trace);
    TESKD_TRACE("Adding register Pold msg to pold_out_queue.");
    // The queue's result becomes the return value, so a failed addition makes init fail although
    // pold_fd is connected; the destructor closes it.
    return pold_out_queue.addQueue(reg, trace, appl_name);
}

// The cast from void* adjusts nothing, so the pointer handed to the thread must have been a
// Qornteskd*, as this is in init.
void* c_processNmThr(void* obj) { return static_cast<Qornteskd*>(obj)->processNmThr(obj); }

void* c_processPoldThr(void* obj) { return static_cast<Qornteskd*>(obj)->processPoldThr(obj); }
