// The sender to the master console (slot 1) and the master configuration
// watcher (slot 3) of QuilldSender.h. Nothing in the program starts them
// (Quilld::startSenderThreads is for tests); while they do not run the send
// queue takes no records.
//
// The main loop stays the only reader of the hardware-server link: the
// sender writes its request under the link's write lock and waits, with a
// bound, for the answer the main loop hands it. A write that fails means
// the link is gone, which ends the daemon in the main loop; the sender does
// not open a second link beside it.

#include "QuilldSender.h"

#include "Quilld.h"

#include "Clock.h"
#include "DebugLog.h"
#include "MasterConfig.h"
#include "PoldMsg.h"
#include "RecordQueue.h"
#include "SafePath.h"
#include "Scribo.h"
#include "SendRequest.h"
#include "UfraPath.h"
#include "WireCodec.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using quilld::DebugLine;
using quilld::debugLine;
using quilld::errnoText;

namespace {

// The answer that makes sendRecord try again; the negative results of sendAndWait never equal it,
// so a failed write or a missing answer takes no part in those repeats.
const uint8_t MINOR_REFUSED = 'N'; // 0x4E
const std::size_t LOCAL_PATH_MAX = 127;

std::string dotted(uint32_t a)
{
    in_addr x{};
    x.s_addr = a;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &x, buf, sizeof buf);
    return buf;
}

// Reads up to n bytes, fewer only at the end of the file; -1 on an error.
ssize_t readFull(int fd, uint8_t* p, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, p + done, n - done);
        // A signal that interrupts the read before any byte arrives is no error; the same read is
        // made again.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

// Both paths are worked out once, here; the configuration reads, the switch, the snapshot write
// and the watcher all use these strings.
QuilldSender::QuilldSender(Quilld& daemon, RecordQueue& send_queue)
    : d(daemon), queue(send_queue), master_config_path(ufraPath(MASTER_CONFIG)),
      master_snap_path(ufraPath(MASTER_SNAP))
{
}

// Static, because a thread's start routine takes one plain pointer; obj must be the QuilldSender
// and must outlive the thread.
void* QuilldSender::c_remote_send_handler_thr(void* obj)
{
    static_cast<QuilldSender*>(obj)->remote_send_handler_thr();
    return nullptr;
}

void* QuilldSender::c_mb_config_check_thr(void* obj)
{
    static_cast<QuilldSender*>(obj)->mb_config_check_thr();
    return nullptr;
}

void QuilldSender::remote_send_handler_thr()
{
    QueuedRecord q;
    // Ends when take returns false. done() follows once for each record taken, whatever became of
    // the send: sendRecord reports no result and nothing is put back on the queue.
    while (queue.take(q)) {
        sendRecord(q.rec);
        queue.done();
    }
}

// Sends one request and returns the answer's minor code (0 or more), -1 when the write failed, or
// -2 when no answer came in time. Callers rely on the difference: only -1 makes sendFileToKelm
// write again. The name in who serves the log lines alone.
int QuilldSender::sendAndWait(const std::vector<uint8_t>& req, const char* who)
{
    HardwareLink& link = d.link();
    // Must come before the write: an answer to an earlier request that arrived after its wait had
    // ended would otherwise be taken for the answer to this one.
    link.dropSendReplies();
    // The request is one buffer with the header first, handed over as two pieces. It must hold at
    // least LINK_HEADER_SIZE bytes, or the unsigned subtraction for the body length wraps round.
    if (!link.writeRequest(req.data(), LINK_HEADER_SIZE, req.data() + LINK_HEADER_SIZE,
                               req.size() - LINK_HEADER_SIZE)) {
        DebugLine() << "ERROR. " << who << " - writev() failed. the link to pold_svr is gone, errno "
                    << errnoText(errno);
        return -1;
    }
    const int minor = link.waitSendReply(SEND_REPLY_WAIT_MS);
    if (minor < 0) {
        DebugLine() << "ERROR. " << who << " - no answer from pold_svr within "
                    << SEND_REPLY_WAIT_MS / 1000 << " s";
        return -2;
    }
    return minor;
}

void QuilldSender::sendRecord(const trace_rec_t& rec)
{
    const bool debug = srvTraceDebug >= 2;
    const errlog_record& e = rec.errlogrec;
    if (debug) {
        DebugLine() << "Quilld::remote_send_handler - remote_cmd: " << rec.remote_cmd;
        DebugLine() << "Quilld::remote_send_handler - logType: " << static_cast<int>(e.logType);
        DebugLine() << "Quilld::remote_send_handler - errorId: " << e.errorId;
        DebugLine() << "Quilld::remote_send_handler - primaryDataLen: " << e.primaryDataLen;
        DebugLine() << "Quilld::remote_send_handler - whichLog: " << e.whichLog;
    }
    // Read anew for each record, so an address stored by readMasterConfigFile counts from the next
    // record on.
    uint32_t master = d.getMasterKELM();
    if (debug) {
        DebugLine() << "Quilld::remote_send_handler_thr - masterKELM = " << master;
        DebugLine() << "Quilld::remote_send_handler_thr - backupKELM = " << d.getBackupKELM();
    }

    if (rec.remote_cmd == SEND_ERRLOG) {
        std::vector<uint8_t> req =
            quilld::buildSendToClient(rec, VOSK_ERRLOG_LISTEN, master, quilld::SendBody::ErrorLog);
        // At most four sends for one error-log record: two to the current master, then one in each
        // of two passes after a switch. Only a refusal leads on to the next try; -1 or -2 ends the
        // attempts at once.
        int minor = sendAndWait(req, "remote_send_handler_thr");
        if (minor == MINOR_REFUSED) {
            debugLine("ERROR. remote_send_handler_thr - Bad return code from pold_svr. Resending.");
            minor = sendAndWait(req, "remote_send_handler_thr");
        }
        for (int pass = 1; minor == MINOR_REFUSED && pass <= 2; ++pass) {
            if (switch_master_backup() < 0)
                debugLine("ERROR. remote_send_handler_thr - switch_master_backup() failed");
            // The switch is given only the file's path, so the file must be read again before
            // getMasterKELM can return the new address.
            readMasterConfigFile();
            master = d.getMasterKELM();
            // minor still holds the refusal here, so a master of 0 in pass 1 leads to another
            // switch in pass 2 instead of a send to no address.
            if (master == 0)
                continue;
            // Built again because both the command and the destination address differ from the
            // first request.
            req = quilld::buildSendToClient(rec, VOSK_SEND_TO_CLIENT_AGAIN, master,
                                            quilld::SendBody::ErrorLog);
            minor = sendAndWait(req, "remote_send_handler_thr");
            DebugLine() << "remote_send_handler_thr - rc2.minor: 0x" << std::hex << minor << std::dec
                        << " loop: " << pass;
        }
        return;
    }
    if (rec.remote_cmd == SEND_FILE) {
        const char* pd = e.primaryData;
        // The search is bounded by the field's size, since the text need not end in a zero byte.
        const void* dollar = std::memchr(pd, '$', PRIMARY_DATA_SIZE);
        if (dollar == nullptr) {
            debugLine("ERROR. remote_send_handler_thr - SEND_FILE without \"local$remote\": dropped");
            return;
        }
        // For "a.cfg$b.cfg" at is 5: local is the first 5 characters and remote starts at offset
        // 6, running to the zero byte or the field's end. With the '$' in the last byte, rest is 0
        // and remote is empty.
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(dollar) - pd);
        std::string local(pd, std::min(at, LOCAL_PATH_MAX));
        const std::size_t rest = PRIMARY_DATA_SIZE - at - 1;
        const void* z = std::memchr(pd + at + 1, '\0', rest);
        const std::string remote(pd + at + 1, z ? static_cast<const char*>(z) - (pd + at + 1) : rest);
        // Zeroed first, and the copy stops one byte short of CHUNK_LENGTH_OFFSET, so at least one
        // zero byte always parts the remote name from the chunk length.
        char primary[PRIMARY_DATA_SIZE] = {};
        // The chunk length takes the last four bytes.
        std::memcpy(primary, remote.data(), std::min(remote.size(), CHUNK_LENGTH_OFFSET - 1));
        sendFileToKelm(local, primary, rec);
        return;
    }
    if (debug)
        DebugLine() << "Quilld::remote_send_handler. Unknown remote_cmd: " << rec.remote_cmd;
}

// Sends the file as a run of chunks, each carrying the remote name and its own length in
// primaryData, first to the master and then to a differing backup. The array belongs to the caller
// and its length bytes are overwritten for each chunk.
void QuilldSender::sendFileToKelm(const std::string& localPath, char (&primaryData)[PRIMARY_DATA_SIZE],
                            const trace_rec_t& record)
{
    const bool progress = srvTraceDebug >= 1;
    const bool debug = srvTraceDebug >= 2;
    if (progress)
        debugLine(quilld::timeStamp() + " sendFileToKelm. opening: " + localPath);
    uint32_t master = d.getMasterKELM();
    const uint32_t backup = d.getBackupKELM();
    if (master == 0 && backup == 0) {
        debugLine("ERROR. sendFileToKelm - both KELM's are set to 0");
        return;
    }
    if (master == 0) {
        debugLine("ERROR. sendFileToKelm - Master KELM is 0, Backup is: " + dotted(backup));
        debugLine("  - Setting Master from Backup");
        // Changes this transfer's copy only; the daemon's stored addresses stay as they are.
        // Master and backup are now equal, which keeps the backup send below from repeating each
        // chunk to the same address.
        master = backup;
    }
    DebugLine() << "Quilld::sendFileToKelm - masterKELM = " << master;
    DebugLine() << "Quilld::sendFileToKelm - backupKELM = " << backup;

    std::string why;
    const int fd = quilld::openSourceForRead(localPath, d.sendSourceDirs(), why);
    if (fd < 0) {
        debugLine("ERROR. sendFileToKelm - " + localPath + " refused: " + why);
        return;
    }
    struct stat st {};
    fstat(fd, &st);
    DebugLine() << "original size of file = " << st.st_size;

    // A copy, so the record's other fields go out unchanged with each chunk while the payload and
    // primaryData are replaced.
    trace_rec_t chunk = record;
    int sends = 0;
    for (; sends < MAX_FILE_CHUNKS; ++sends) {
        errlog_record& e = chunk.errlogrec;
        // No bytes of the previous chunk, which may belong to another file.
        std::memset(e.errorlog_payload, 0, sizeof e.errorlog_payload);
        // A full read matters here: a chunk shorter than the payload is taken as the last one, so
        // a partial read in mid-file would cut the transfer short.
        const ssize_t n = readFull(fd, e.errorlog_payload, sizeof e.errorlog_payload);
        if (n < 0) {
            DebugLine() << "ERROR. sendFileToKelm - reading " << localPath << " failed, errno "
                        << errnoText(errno);
            break;
        }
        if (debug)
            DebugLine() << "adding buffer size = " << n;
        // Big-endian, so a full chunk of 2048 bytes is stored as 00 00 08 00.
        wire::put32be(primaryData + CHUNK_LENGTH_OFFSET, static_cast<uint32_t>(n));
        std::memcpy(e.primaryData, primaryData, sizeof e.primaryData);

        const std::vector<uint8_t> req = quilld::buildSendToClient(
            chunk, VOSK_SEND_TO_CLIENT_AGAIN, master, quilld::SendBody::FileChunk);
        int minor = sendAndWait(req, "sendFileToKelm");
        // Up to three writes of the same request, with a pause before each repeat; no link is
        // opened here. A missing answer (-2) is not repeated, as that chunk was written and could
        // arrive twice.
        for (int again = 2; minor == -1 && again <= 3; ++again) {
            debugLine("ERROR. writes failed. Reconnecting to pold_svr");
            ufra::sleepSeconds(SEND_RETRY_PAUSE_S);
            minor = sendAndWait(req, "sendFileToKelm");
            DebugLine() << "MASTER Quilld::SEND_FILE - " << (again == 2 ? "second" : "third")
                        << " time - masterKELM = " << master << " size1 " << req.size()
                        << " nbytes " << n;
        }
        if (progress)
            DebugLine() << "Return status from pold_svr: "
                        << (minor >= 0 ? static_cast<char>(minor) : '?');
        if (backup != 0 && backup != master) {
            const std::vector<uint8_t> breq = quilld::buildSendToClient(
                chunk, VOSK_SEND_TO_CLIENT_AGAIN, backup, quilld::SendBody::FileChunk);
            const int bminor = sendAndWait(breq, "sendFileToKelm");
            if (progress)
                DebugLine() << "SEND_FILE backupKELM = " << backup << " " << breq.size() << " "
                            << bminor;
        }
        // A short chunk ends the file on the other side; a file whose size is
        // a multiple of 2048 ends with a chunk of 0 bytes.
        if (static_cast<std::size_t>(n) < sizeof e.errorlog_payload) {
            // The break skips the loop's own increment, so the last chunk is counted here. A file
            // of 5000 bytes goes as 2048, 2048 and 904, one of 4096 as 2048, 2048 and 0: 3 sends
            // each.
            ++sends;
            break;
        }
    }
    close(fd);
    DebugLine() << quilld::timeStamp() << " sendFileToKelm. closing: " << localPath
                << " sends: " << sends;
}

int QuilldSender::readMasterConfigFile()
{
    quilld::MasterAddresses a;
    const int verify = quilld::readMasterConfig(master_config_path, master_snap_path, a);
    // The addresses are stored whatever the check returned; the caller gets its result and decides
    // what else to do.
    d.setMasterAndBackupKELM(a.master, a.backup);
    return verify;
}

int QuilldSender::switch_master_backup() { return quilld::switchMasterBackup(master_config_path); }

void QuilldSender::setSnapMasterKELM(const std::string& text)
{
    quilld::writeSnapMaster(master_snap_path, text);
}

// Polls the configuration file's modification time and, on a change, loads the addresses and may
// queue the file for sending. It writes nothing to the link itself.
void QuilldSender::mb_config_check_thr()
{
    const std::string path = master_config_path;
    // Starting from 0 makes the first successful stat count as a change, so the file is loaded
    // once at the start.
    time_t saved = 0;
    while (!d.isStopping()) {
        errno = 0;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            DebugLine() << "ERROR. stat failure on elaMasterConfig. errno: " << errno << " "
                        << std::strerror(errno);
        } else {
            if (srvTraceDebug >= 2)
                DebugLine() << "mb_config_check_thr - now: " << st.st_mtime << " save: " << saved;
            // Compares for difference, not for newer, so a file replaced by one with an older time
            // is noticed too.
            if (st.st_mtime != saved) {
                debugLine(quilld::dateTimeStamp() + " " + path + " changed.");
                saved = st.st_mtime;
                // Only a result of 1 queues the file; after other results the new addresses are in
                // use here but nothing is passed on.
                if (readMasterConfigFile() == 1) {
                    trace_rec_t rec = makeTraceRecord();
                    Scribo::instance()->localSendFile(MASTER_CONFIG, MASTER_CONFIG_REMOTE, &rec);
                    if (srvTraceDebug >= 1)
                        debugLine("primaryData after localSendFile: " +
                                  traceText(rec.errlogrec.primaryData));
                    d.putOnQueue(&rec);
                }
            }
        }
        // Reached after a failed stat as well, so a file that is absent for a while is looked for
        // again each period.
        d.sleepUnlessStopping(MB_CONFIG_PERIOD_S);
    }
}
