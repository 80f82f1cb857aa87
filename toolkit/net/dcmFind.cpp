// Study-root C-FIND client: studies by patient name, series by study UID.
#include "toolkit/dcmNet.h"

#include "toolkit/Context.h"
#include "toolkit/net/NetCommon.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace dcmSDK {

namespace {

using Keys = std::vector<std::pair<std::uint32_t, std::string>>;  // (group << 16 | element, value)

constexpr std::uint32_t tag(std::uint16_t g, std::uint16_t e) {
    return (static_cast<std::uint32_t>(g) << 16) | e;
}

const Keys& studyKeys() {
    static const Keys k = {
        {tag(0x0008, 0x0020), ""}, {tag(0x0008, 0x0030), ""}, {tag(0x0008, 0x0080), ""},
        {tag(0x0008, 0x1030), ""}, {tag(0x0010, 0x0010), ""}, {tag(0x0010, 0x0020), ""},
        {tag(0x0010, 0x0030), ""}, {tag(0x0010, 0x0040), ""}, {tag(0x0020, 0x000D), ""},
        {tag(0x0020, 0x0010), ""},
    };
    return k;
}

const Keys& seriesKeys() {
    static const Keys k = {
        {tag(0x0008, 0x0021), ""}, {tag(0x0008, 0x0031), ""}, {tag(0x0008, 0x0060), ""},
        {tag(0x0008, 0x103E), ""}, {tag(0x0020, 0x000D), ""}, {tag(0x0020, 0x000E), ""},
        {tag(0x0020, 0x0011), ""}, {tag(0x0020, 0x1209), ""},
    };
    return k;
}

}  // namespace

struct dcmFind::Impl {
    std::mutex lock;
    dcmClientOptions options;
    std::vector<std::thread> threads;

    void run(dcmFind* owner, std::string ip, std::string portText, std::string calling, std::string called,
             std::string level, Keys keys) {
        dcmClientOptions opts;
        {
            std::lock_guard<std::mutex> g(lock);
            opts = options;
        }
        auto fail = [](const std::string& why) {
            detail::logf("dcmFind: %s", why.c_str());
            postNetMessage(MSG_FIND_FAILED, why.c_str());
        };
        std::uint16_t port = 0;
        if (ip.empty() || !net::parsePort(portText, port)) return fail("invalid address or port");
        net::ensureNetInitialised();
        DcmSCU scu;
        net::configureScu(scu, opts, ip, port, calling, called);
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        ts.push_back(UID_LittleEndianImplicitTransferSyntax);
        scu.addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, ts);
        OFCondition cond = scu.initNetwork();
        if (cond.good()) cond = scu.negotiateAssociation();
        if (cond.bad()) return fail(net::conditionText(cond));
        T_ASC_PresentationContextID pid = scu.findAnyPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel,
                                                                          UID_LittleEndianExplicitTransferSyntax);
        if (pid == 0) {
            scu.releaseAssociation();
            return fail("the peer refused study root queries");
        }
        DcmDataset query;
        query.putAndInsertString(DCM_QueryRetrieveLevel, level.c_str());
        query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        for (const auto& [t, v] : keys)
            query.putAndInsertString(DcmTagKey(static_cast<Uint16>(t >> 16), static_cast<Uint16>(t & 0xFFFF)), v.c_str());
        OFList<QRResponse*> responses;
        cond = scu.sendFINDRequest(pid, &query, &responses);
        if (cond.bad()) {
            for (auto* r : responses) delete r;
            scu.abortAssociation();
            return fail(net::conditionText(cond));
        }
        bool failedStatus = false;
        for (auto* r : responses) {
            if (r->m_dataset && !owner->stop) {
                Keys values;
                for (const auto& [t, v] : keys) {
                    (void)v;
                    values.push_back({t, net::datasetText(r->m_dataset, static_cast<std::uint16_t>(t >> 16),
                                                          static_cast<std::uint16_t>(t & 0xFFFF))});
                }
                std::string dump = dcmFind::tagDump(values);
                postNetMessage(MSG_FIND_ITEM, dump.c_str());
            }
            if (r->m_status != STATUS_Success && r->m_status != STATUS_Pending && r->m_status != STATUS_FIND_Pending_WarningUnsupportedOptionalKeys)
                failedStatus = true;
            delete r;
        }
        scu.releaseAssociation();
        if (failedStatus) fail("the query was refused");
    }
};

dcmFind::dcmFind() : impl_(std::make_unique<Impl>()) {}

dcmFind::~dcmFind() {
    stop = true;
    wait();
}

void dcmFind::setOptions(const dcmClientOptions& options) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->options = options;
}

void dcmFind::wait() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        threads.swap(impl_->threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::string dcmFind::tagDump(const std::vector<std::pair<std::uint32_t, std::string>>& values) {
    std::string out;
    for (const auto& [t, v] : values) {
        char head[16];
        std::snprintf(head, sizeof head, "%04x,%04x", static_cast<unsigned>(t >> 16), static_cast<unsigned>(t & 0xFFFF));
        // "]" would end the value early for readers of the dump: shown as ")".
        std::string value = v;
        for (char& c : value)
            if (c == ']' || c == '\n' || c == '\r') c = c == ']' ? ')' : ' ';
        out += head;
        out += " [";
        out += value;
        out += "]\n";
    }
    return out;
}

bool dcmFind::findPatientByName(const char* ip, const char* port, const char* callingTitle, const char* calledTitle,
                                const char* name) {
    Keys keys = studyKeys();
    for (auto& k : keys)
        if (k.first == tag(0x0010, 0x0010)) k.second = name ? name : "";
    stop = false;
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->threads.emplace_back(&Impl::run, impl_.get(), this, ip ? ip : "", port ? port : "",
                                callingTitle ? callingTitle : "", calledTitle ? calledTitle : "", "STUDY", keys);
    return true;
}

bool dcmFind::findStudyByUID(const char* ip, const char* port, const char* callingTitle, const char* calledTitle,
                             const char* studyUID) {
    if (!studyUID || !net::isValidUID(net::trimmed(studyUID))) {
        postNetMessage(MSG_FIND_FAILED, "invalid study UID");
        return false;
    }
    Keys keys = seriesKeys();
    for (auto& k : keys)
        if (k.first == tag(0x0020, 0x000D)) k.second = net::trimmed(studyUID);
    stop = false;
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->threads.emplace_back(&Impl::run, impl_.get(), this, ip ? ip : "", port ? port : "",
                                callingTitle ? callingTitle : "", calledTitle ? calledTitle : "", "SERIES", keys);
    return true;
}

}  // namespace dcmSDK
