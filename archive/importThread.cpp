#include "archive/importThread.h"

#include "archive/ArchivePaths.h"
#include "archive/OwningNotificationData.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"

void importThread::runRequest(NSUI::NSThreadRequest* request) {
    if (request->param == kRemoveFolder) {
        std::string unzipRoot = engine::getWritablePath() + "zv/tmp/unzip/";
        std::string name = request->name;
        if (name.compare(0, unzipRoot.size(), unzipRoot) == 0)
            archivePaths::removeInside(unzipRoot, name.substr(unzipRoot.size()), 1);
        return;
    }
    importer.setRoot(root);
    importer.setLanguage(language);
    ImportOutcome outcome = importer.importFile(request->name);
    if (outcome.status == ImportStatus::Imported) {
        // The database takes the record over; unobserved, it goes with the payload.
        auto* data = OwningNotificationData<dcmSDK::DCM_MESSAGE>::create(outcome.record.release());
        NSUI::NSNotificationCenter::getInstance()->post(nullptr, NSUI::kNotifyStoredFile, data, nullptr, true);
        data->release();
    } else {
        engine::log("import skipped %s: %s", request->name.c_str(), outcome.reason.c_str());
    }
    if (onFileDone) onFileDone(request->name, outcome.status);
}
