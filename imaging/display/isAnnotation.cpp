/*
 * Reads display fields from the DICOM file of a volume's first slice on one background thread per
 * volume, and hands the resulting JSON text to the volume and to each waiting target on the main
 * thread. A process-wide map keyed by volume and guarded by one mutex holds each job's thread,
 * targets, result and finished flag. request starts a job or adds a target to a running one. The
 * worker fills the result and schedules deliver, which removes the job, joins its thread, posts
 * the text and releases the volume that request retained. joinAll waits for every worker and
 * delivers at once.
 */
#include "imaging/display/isAnnotation.h"

#include "engine/Director.h"
#include "engine/IdleProbes.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "toolkit/PersonName.h"
#include "toolkit/dcmSDK.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace isImageSDK {

namespace {

// An absent tag gives an empty string with present false. Values are read through a 256-byte
// buffer.
std::string readTag(dcmSDK::dcmReader& reader, unsigned short group, unsigned short element, bool& present) {
    char buf[256];
    present = reader.readDicomTagString(group, element, buf, sizeof buf);
    std::string s = present ? std::string(buf) : std::string();
    // DICOM pads values with blanks.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// The first of the tags that is present.
std::string firstTag(dcmSDK::dcmReader& reader, std::initializer_list<std::pair<unsigned short, unsigned short>> tags,
                     bool& present) {
    // Tags are tried in order, and the first present one wins. If none is present, present ends
    // false and the result is empty.
    for (auto [g, e] : tags) {
        std::string v = readTag(reader, g, e, present);
        if (present) return v;
    }
    present = false;
    return "";
}

// finished, json and targets are only read or changed while holding jobsLock().
struct Job {
    std::thread thread;
    std::vector<void*> targets;
    bool finished = false;
    std::string json;
};

std::mutex& jobsLock() {
    static std::mutex m;
    return m;
}
std::map<isImageData*, std::shared_ptr<Job>>& jobs() {
    static std::map<isImageData*, std::shared_ptr<Job>> j;
    return j;
}

// Main thread: hands a finished reader's text to its volume and targets.
void deliver(isImageData* volume) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> g(jobsLock());
        auto it = jobs().find(volume);
        // A missing or unfinished job does nothing. This happens, for example, when joinAll has
        // already delivered and the worker's scheduled call arrives later.
        if (it == jobs().end() || !it->second->finished) return;
        job = it->second;
        jobs().erase(it);
    }
    // The join happens outside the lock. The worker has passed its locked section once finished is
    // set, so the join only waits for it to return.
    if (job->thread.joinable()) job->thread.join();
    // An empty result, such as from a file that could not be opened, posts nothing, but the volume
    // is still released.
    if (!job->json.empty()) {
        volume->setAnnotationText(job->json);
        for (void* t : job->targets)
            NSUI::NSNotificationCenter::getInstance()->postText(nullptr, NSUI::kNotifyAnnotationValues, job->json, t, false);
    }
    volume->release();
}

// The scripted driver's wait-idle waits for the readers too.
[[maybe_unused]] const int kIdleProbe =
    engine::addIdleProbe("annotation readers", [] { return isAnnotationWorkers::pending() > 0; });

}  // namespace

// Eight-character "YYYYMMDD" text becomes "YYYY.MM.DD", and anything after the eighth character is
// dropped. Shorter text is returned unchanged.
std::string formatDicomDate(const std::string& d) {
    if (d.size() < 8) return d;
    return d.substr(0, 4) + "." + d.substr(4, 2) + "." + d.substr(6, 2);
}

// "HHMMSSffff" becomes "HH:MM:SS", dropping any fraction. Text shorter than six characters is
// returned unchanged.
std::string formatDicomTime(const std::string& t) {
    if (t.size() < 6) return t;
    return t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
}

std::string buildAnnotationJson(const std::string& path, bool showPatientInfo) {
    dcmSDK::dcmReader reader;
    if (!reader.setFile(path.c_str())) return "";
    std::string json = "{}";
    bool present = false;
    std::string v;
    if (showPatientInfo) {
        v = readTag(reader, 0x0020, 0x0010, present);
        if (present) NSUI::UIJson::setJsonString(json, "studyID", v);
        v = readTag(reader, 0x0020, 0x0011, present);
        if (present) NSUI::UIJson::setJsonString(json, "seriesID", v);
        v = readTag(reader, 0x0008, 0x0080, present);
        if (present) NSUI::UIJson::setJsonString(json, "hospital", v);
    }
    bool hasTime = false, hasDate = false;
    const std::string time = firstTag(reader, {{0x0008, 0x0031}, {0x0008, 0x0030}, {0x0008, 0x0032}}, hasTime);
    // The date is only looked up when a time tag exists. A missing date leaves the field as "
    // HH:MM:SS", with a leading space.
    if (hasTime) {
        const std::string date = firstTag(reader, {{0x0008, 0x0021}, {0x0008, 0x0020}, {0x0008, 0x0022}}, hasDate);
        NSUI::UIJson::setJsonString(json, "seriesTime", formatDicomDate(date) + " " + formatDicomTime(time));
    }
    if (showPatientInfo) {
        v = readTag(reader, 0x0010, 0x0010, present);
        if (present) NSUI::UIJson::setJsonString(json, "patient", dcmSDK::displayPersonName(v));
    }
    std::string info = readTag(reader, 0x0010, 0x0040, present);
    if (info == "0000") info.clear();
    const std::string age = readTag(reader, 0x0010, 0x1010, present);
    // The age is used when it is present and non-empty; otherwise the birth tag is appended.
    // Because info may start empty, the text can begin with a space.
    if (present && !age.empty()) {
        info += " " + age;
    } else {
        const std::string birth = readTag(reader, 0x0010, 0x0030, present);
        if (present) info += " " + birth;
    }
    const std::string weight = readTag(reader, 0x0010, 0x1030, present);
    if (present && !weight.empty() && weight != "0") info += " W=" + weight;
    // Written whether or not showPatientInfo is set.
    NSUI::UIJson::setJsonString(json, "patientInfo", info);
    if (showPatientInfo) {
        v = firstTag(reader, {{0x0018, 0x1030}, {0x0008, 0x103E}, {0x0008, 0x1030}}, present);
        if (present) NSUI::UIJson::setJsonString(json, "imageDesc", v);
    }
    return json;
}

bool isAnnotationWorkers::request(isImageData* volume, void* target, bool showPatientInfo) {
    if (!volume) return false;
    isSliceInfo* first = volume->sliceAt(0);
    if (!first || first->filePath.empty()) return false;
    std::lock_guard<std::mutex> g(jobsLock());
    auto it = jobs().find(volume);
    // A running job only gains the target, once. Its showPatientInfo stays as the first request
    // set it.
    if (it != jobs().end()) {
        auto& t = it->second->targets;
        if (std::find(t.begin(), t.end(), target) == t.end()) t.push_back(target);
        return true;
    }
    auto job = std::make_shared<Job>();
    job->targets.push_back(target);
    // This reference keeps the volume alive until deliver releases it.
    volume->retain();
    jobs()[volume] = job;
    const std::string path = first->filePath;
    // The thread is stored while the lock is still held. The worker must take the same lock before
    // marking itself finished, so deliver always finds the thread set.
    job->thread = std::thread([job, volume, path, showPatientInfo] {
        std::string json = buildAnnotationJson(path, showPatientInfo);
        {
            std::lock_guard<std::mutex> g2(jobsLock());
            job->json = std::move(json);
            job->finished = true;
        }
        engine::Director::getInstance()->getScheduler()->performFunctionInMainThread(nullptr,
                                                                                      [volume] { deliver(volume); });
    });
    return true;
}

// The job keeps running and the volume still receives the text; only the posts to this target
// stop.
void isAnnotationWorkers::cancelTarget(void* target) {
    std::lock_guard<std::mutex> g(jobsLock());
    for (auto& [volume, job] : jobs()) {
        auto& t = job->targets;
        t.erase(std::remove(t.begin(), t.end(), target), t.end());
    }
}

// Counts jobs not yet delivered; the idle probe above waits on it.
int isAnnotationWorkers::pending() {
    std::lock_guard<std::mutex> g(jobsLock());
    return static_cast<int>(jobs().size());
}

// The jobs are copied under the lock and joined outside it, because each worker takes the lock
// before it finishes.
void isAnnotationWorkers::joinAll() {
    std::vector<isImageData*> volumes;
    std::vector<std::shared_ptr<Job>> running;
    {
        std::lock_guard<std::mutex> g(jobsLock());
        for (auto& [volume, job] : jobs()) {
            volumes.push_back(volume);
            running.push_back(job);
        }
    }
    for (auto& job : running)
        if (job->thread.joinable()) job->thread.join();
    for (isImageData* v : volumes) deliver(v);
}

}  // namespace isImageSDK
