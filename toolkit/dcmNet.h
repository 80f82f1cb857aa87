// The DICOM toolkit interface, network side (namespace dcmSDK).
//
// Index
//   dcmServer   the receiving storage server (C-STORE and C-ECHO), several associations at once
//   dcmEcho     verification of a list of nodes, in parallel, answers as message 4
//   dcmSender   storage of a file or a folder to one node, progress as messages 0, 1, 2
//   dcmFind     study-root queries (patients by name, series of a study), message 5 / 6
//   dcmGet      C-GET of a series into a download folder, messages 7 to 11, a task list
//   netMessage  the message codes posted through setMsgCallback (dcmSDK.h)
//
// Every client works on its own background thread and reports only through the message
// callback; nothing here blocks the caller for network I/O except where stated. Every DICOM
// socket disables Nagle's algorithm. Nothing throws.
//
// Message texts are flat JSON ("taskID", "value", ...) or plain texts as listed below. The
// receiver of message 3 owns the DCM_MESSAGE passed as the text pointer and frees it with
// delete; when no message callback is registered the toolkit frees it itself.
#pragma once

#include "toolkit/dcmSDK.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dcmSDK {

enum netMessage : unsigned {
    MSG_SEND_PROGRESS = 0,   // {"taskID","value"}: percent of files sent
    MSG_SEND_DONE = 1,       // {"taskID"}
    MSG_SEND_FAILED = 2,     // {"taskID","reason"}
    MSG_FILE_STORED = 3,     // text = (const char*) of a new DCM_MESSAGE, owned by the receiver
    MSG_ECHO_ANSWER = 4,     // {"ok","appid","port","ip","name"}
    MSG_FIND_ITEM = 5,       // tag dump of one found item: "gggg,eeee NAME [value]" lines
    MSG_FIND_FAILED = 6,     // reason text
    MSG_GET_PROGRESS = 7,    // "seriesUID|remaining|completed|failed|warning"
    MSG_IMPORT_PATH = 8,     // a folder to import
    MSG_GET_STARTED = 9,     // series UID
    MSG_GET_DONE = 10,       // series name
    MSG_GET_FAILED = 11,     // the ten retrieval fields joined by ","
};

// Posts one message through the registered message callback. False when none is set.
bool postNetMessage(unsigned code, const char* text);

// ---------------------------------------------------------------------------------------
// Receiving server

// The storage server of the archive. Accepts every storage SOP class with the common
// transfer syntaxes (compressed ones included) and verification, on up to
// `maxAssociations` associations at once. Each received file is written below the root in
// the series folder of getDicomFolder, named by its SOP instance UID, and announced with
// message 3. Associations whose called AE title is not ours are refused; calling titles
// are accepted as set by setAcceptedCallingTitles. A file that cannot be filed safely
// (no valid SOP instance UID, no study or series UID, disk full) is refused with a failure
// status and nothing of it stays on disk; the server keeps serving.
class dcmServer {
public:
    dcmServer();
    ~dcmServer();
    dcmServer(const dcmServer&) = delete;
    dcmServer& operator=(const dcmServer&) = delete;

    // The address to listen on ("" or "0.0.0.0" for every interface), the port and our AE
    // title. Takes effect at the next BeginDicomServer.
    void setPort(const char* localIPv4, const char* port, const char* aeTitle);
    // The archive root (created when missing).
    void setRoot(const char* root);
    const char* getRoot() const;
    // Calling AE titles allowed to associate; an empty list (the default) allows any.
    void setAcceptedCallingTitles(const std::vector<std::string>& titles);
    void setMaxAssociations(int count);

    // Starts listening in the background. False when the port cannot be opened.
    bool BeginDicomServer();
    // Stops accepting, ends the running associations and waits for the server threads.
    void StopDicomServer();
    bool isRunning() const;

    // Files stored and files refused since the start.
    std::uint64_t storedCount() const;
    std::uint64_t refusedCount() const;

    // The archive-relative folder of a series ("" on failure), with a trailing '/'.
    static bool getDicomFolder(const char* patientName, const char* patientID, const char* studyUID,
                               const char* seriesUID, char out[1024]);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------
// Clients

// Common settings of the clients: our AE title and the network time-outs (seconds).
struct dcmClientOptions {
    std::string callingTitle = "TARNWICK";
    int connectTimeout = 10;
    int dimseTimeout = 60;
};

// Verification. echo() returns at once; a background thread echoes every address (up to
// 32 at a time) and posts one message 4 for each, answered or not.
//   scan mode: each address is "ip,port" (subnet sweep; short time-outs);
//   otherwise: "name,ip,port" (re-check of known nodes).
// The "appid" of an answer is ip + ":" + port, so sweeps and re-checks agree.
class dcmEcho {
public:
    dcmEcho();
    ~dcmEcho();  // sets stop and waits for the running echo
    dcmEcho(const dcmEcho&) = delete;
    dcmEcho& operator=(const dcmEcho&) = delete;

    void setOptions(const dcmClientOptions& options);
    void setCalledTitle(const std::string& title);  // "ANY-SCP" when empty
    bool echo(const std::vector<std::string>& addresses, bool scan);
    bool echo(const char* const* addresses, int count, bool scan);
    // Blocking echo of one node; true when it answered.
    bool echoOnce(const std::string& ip, int port);
    void wait();

    std::atomic<bool> stop{false};

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Storage. send() accepts one task (a file or a folder, sent recursively) and returns at
// once; isSending() is true from that moment until the task's final message (1 or 2) has
// been posted. Every file gets a progress message 0; a task whose files were not all
// accepted ends with message 2, otherwise 1. A refused send() (busy, empty path, no
// destination) posts nothing and returns false.
class dcmSender {
public:
    dcmSender();
    ~dcmSender();
    dcmSender(const dcmSender&) = delete;
    dcmSender& operator=(const dcmSender&) = delete;

    void setOptions(const dcmClientOptions& options);
    void setCalledTitle(const std::string& title);
    void setIP(const char* ip, const char* port);
    bool send(unsigned taskID, const char* path);
    bool isSending() const;
    void wait();

    // Results of the last finished task.
    int lastSent() const;
    int lastFailed() const;

    std::atomic<bool> stop{false};

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Study-root C-FIND. Each query runs on a background thread; every matching item is posted
// as message 5 (a tag dump in which every value is shown between "[" and "]", empty ones
// included), a failure as message 6.
class dcmFind {
public:
    dcmFind();
    ~dcmFind();
    dcmFind(const dcmFind&) = delete;
    dcmFind& operator=(const dcmFind&) = delete;

    void setOptions(const dcmClientOptions& options);
    // Studies whose patient name matches the pattern (wildcards * and ?).
    bool findPatientByName(const char* ip, const char* port, const char* callingTitle, const char* calledTitle,
                           const char* name);
    // The series of one study.
    bool findStudyByUID(const char* ip, const char* port, const char* callingTitle, const char* calledTitle,
                        const char* studyUID);
    // Queries started and not yet ended (their last message posted).
    int running() const;
    void wait();

    std::atomic<bool> stop{false};

    // The dump of one dataset as posted with message 5.
    static std::string tagDump(const std::vector<std::pair<std::uint32_t, std::string>>& values);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// C-GET of series. Tasks are queued and run one at a time on a background thread: message
// 9 when a series starts, 7 for every progress step, each received file written into the
// download folder's subfolder of the series, then 8 with that folder, 10 with the series
// name on success, 11 with the ten fields on failure.
// The ten fields: 0 address, 1 port, 2 calling title, 3 called title, 4 study UID,
// 5 series UID, 6 download folder, 7 patient name, 8 series number, 9 modality.
class dcmGet {
public:
    dcmGet();
    ~dcmGet();
    dcmGet(const dcmGet&) = delete;
    dcmGet& operator=(const dcmGet&) = delete;

    void setOptions(const dcmClientOptions& options);
    bool getSeriesByUID(const char* ip, const char* port, const char* callingTitle, const char* calledTitle,
                        const char* studyUID, const char* seriesUID, const char* folder, const char* patientName,
                        const char* seriesNumber, const char* modality);
    // Tasks queued or running.
    int getListSize();
    // Writes the tasks ("@" between tasks, "," between fields; "," and "@" inside a field
    // are written as "%2C" and "%40", "%" as "%25") into buf of `size` bytes, always
    // NUL-terminated; tasks that do not fit are left out. Returns the bytes written.
    int getList(char* buf, int size);
    // The classic form: buf holds getListSize() × 1024 bytes.
    void getList(char* buf);
    bool removeTask(const char* seriesUID);
    void wait();

    // Escaping of one field of the task list, and its reverse.
    static std::string escapeField(const std::string& field);
    static std::string unescapeField(const std::string& field);

    std::atomic<bool> stop{false};

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dcmSDK
