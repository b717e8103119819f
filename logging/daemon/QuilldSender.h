#ifndef QUILLD_SENDER_H
#define QUILLD_SENDER_H

// The sender to the master console (slot 1) and the master configuration
// watcher (slot 3), with the master configuration they read and switch.
// The daemon object owns one and starts its threads only in
// Quilld::startSenderThreads, which nothing in the program calls; the
// master and backup addresses stay in the daemon object, which the
// hardware-server link connects with too.

#include "trace_rec.h"

#include <cstdint>
#include <string>
#include <vector>

class Quilld;
class RecordQueue;

class QuilldSender {
public:
    static constexpr const char* MASTER_CONFIG = "/var/opt/bexa/sornmgr/data/elaMasterConfig";
    static constexpr const char* MASTER_SNAP = "/opt/ufra/data/masterKELM.txt";
    static constexpr const char* MASTER_CONFIG_REMOTE = "/opt/ufra/data/elaMasterConfig";
    // How long the sender waits for each answer (real time).
    static constexpr int SEND_REPLY_WAIT_MS = 25000;
    static constexpr unsigned SEND_RETRY_PAUSE_S = 25;
    static constexpr int MAX_FILE_CHUNKS = 2000;
    static constexpr unsigned MB_CONFIG_PERIOD_S = 60;

    // send_queue: the daemon's queue of client SEND_ERRLOG and SEND_FILE
    // records. Resolves the fixed paths of the master configuration.
    QuilldSender(Quilld& daemon, RecordQueue& send_queue);
    QuilldSender(const QuilldSender&) = delete;
    QuilldSender& operator=(const QuilldSender&) = delete;

    // Thread entries: each runs its member on the sender it is given.
    static void* c_remote_send_handler_thr(void* obj);
    static void* c_mb_config_check_thr(void* obj);
    void remote_send_handler_thr();
    void mb_config_check_thr();

    // Sends one file in chunks of up to 2048 bytes; primaryData holds the
    // remote path.
    void sendFileToKelm(const std::string& localPath, char (&primaryData)[PRIMARY_DATA_SIZE],
                        const trace_rec_t& record);
    // The master configuration into the daemon's master and backup: 1 when
    // verify mode is on.
    int readMasterConfigFile();
    int switch_master_backup();
    void setSnapMasterKELM(const std::string& text);

private:
    // One record of the send queue.
    void sendRecord(const trace_rec_t& record);
    // Writes one request and waits for its answer: the answer's minor, -1
    // when the write failed, -2 when no answer came.
    int sendAndWait(const std::vector<uint8_t>& request, const char* who);

    Quilld& d;
    RecordQueue& queue;
    std::string master_config_path;
    std::string master_snap_path;
};

#endif
