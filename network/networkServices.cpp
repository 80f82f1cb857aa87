/*
 * Ties the receiving service and optional discovery to the application's lifetime. startServices
 * routes toolkit messages and attaches discovery to the service. resumeServices restarts what
 * stopped. stopServices clears the service's discovery pointer before destroying the sniffer and
 * then the service, so the service never holds a deleted sniffer.
 */
#include "network/networkServices.h"

#include "engine/Log.h"
#include "network/dataService.h"
#include "network/sniffer.h"
#include "toolkit/dcmNet.h"

namespace network {

dataService* startServices() {
    dcmSDK::setMsgCallback(&dataService::onToolkitMessage);
    dataService* service = dataService::getInstance();
    // A service without a database counts as a failed start, and the message callback stays
    // installed.
    if (!service || !service->db) {
        engine::logError("failed to start the receiving service");
        return nullptr;
    }
    // Null unless discovery is switched on in the settings.
    NSUI::sniffer* discovery = NSUI::sniffer::getInstance();
    service->discovery = discovery;
    if (discovery) discovery->ping();
    service->echoKnownNodes();
    return service;
}

void resumeServices() {
    dataService* service = dataService::existingInstance();
    if (!service || !service->db) return;
    if (!service->discovery)
        service->discovery = NSUI::sniffer::getInstance();
    else if (!service->discovery->receiving)
        service->discovery->start();
    service->echoKnownNodes();
}

void stopServices() {
    dataService* service = dataService::existingInstance();
    if (service) service->discovery = nullptr;
    NSUI::sniffer::destroyInstance();
    dataService::destroyInstance();
    dcmSDK::setMsgCallback(nullptr);
}

}  // namespace network
