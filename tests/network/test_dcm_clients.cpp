// Our echo, send, find and get clients against DCMTK's storescp and dcmqrscp, and the
// task list of the get client.
#include "NetTestUtil.h"
#include "../toolkit/HostileFiles.h"

#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmNet.h"
#include "toolkit/dcmSDK.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>

using namespace nettest;

namespace {

// Writes a CT series of 32 by 32 slices into dir and returns dir, so a caller can pass the call
// straight on as a path. The patient ID comes from the slice count (4 slices give "ID-4"). Empty
// UIDs go to the generator unchanged. It uses EXPECT_TRUE because gtest's ASSERT macros work only
// in functions that return void.
std::string seriesInto(const std::string& dir, int slices, const std::string& patient, const std::string& studyUID = "",
                       const std::string& seriesUID = "") {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.slices = slices;
    o.columns = o.rows = 32;
    o.patientName = patient;
    o.patientID = "ID-" + std::to_string(slices);
    o.studyUID = studyUID;
    o.seriesUID = seriesUID;
    EXPECT_TRUE(twgen::writeSeries(o, dir));
    return dir;
}

// storescp writing into a folder of the test.
class StorescpTest : public ::testing::Test {
protected:
    // Skips the test when storescp is absent. Otherwise it starts storescp on a free port with AE
    // title PEER, writing received files under out. It then waits for the port, so no test
    // connects before the peer listens.
    void SetUp() override {
        if (!toolExists("storescp")) GTEST_SKIP() << "storescp missing";
        port = freePort();
        out = tmp.sub("out");
        pid = spawn({"storescp", "-aet", "PEER", "-od", out, "--fork", std::to_string(port)}, tmp.path + "storescp.log");
        ASSERT_TRUE(waitForPort(port));
    }
    void TearDown() override { stop(pid); }

    TempDir tmp;
    // Collects the toolkit's messages; tests read them with of and count and reset them with clear
    // between phases.
    Messages messages;
    int port = 0;
    pid_t pid = -1;
    std::string out;
};

// Two targets in "ip,port" form, one served by storescp and one closed. Each answer is matched to
// its target by the port it carries. Counting the open ones proves exactly one of the two answered
// with ok 1.
TEST_F(StorescpTest, EchoReportsAnsweringAndSilentNodes) {
    dcmSDK::dcmEcho echo;
    int closed = freePort();
    ASSERT_TRUE(echo.echo({"127.0.0.1," + std::to_string(port), "127.0.0.1," + std::to_string(closed)}, true));
    echo.wait();
    auto answers = messages.of(dcmSDK::MSG_ECHO_ANSWER);
    ASSERT_EQ(answers.size(), 2u);
    int ok = 0;
    for (const auto& a : answers) {
        bool isOpen = a.text.find("\"port\":\"" + std::to_string(port) + "\"") != std::string::npos;
        EXPECT_NE(a.text.find(isOpen ? "\"ok\":\"1\"" : "\"ok\":\"0\""), std::string::npos) << a.text;
        ok += isOpen;
    }
    EXPECT_EQ(ok, 1);
    // Re-check form: name, ip, port.
    messages.clear();
    // The three-field form "name,ip,port": the answer carries the name back, and its appid joins
    // ip and port with a colon.
    ASSERT_TRUE(echo.echo({"peer one,127.0.0.1," + std::to_string(port)}, false));
    echo.wait();
    auto again = messages.of(dcmSDK::MSG_ECHO_ANSWER);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].text.find("\"name\":\"peer one\""), std::string::npos);
    EXPECT_NE(again[0].text.find("\"appid\":\"127.0.0.1:" + std::to_string(port) + "\""), std::string::npos);
}

// Six slices give six progress messages and exactly one done message tagged with task 7. storescp
// must hold six files afterwards. A second send while the first is running is refused.
TEST_F(StorescpTest, SenderSendsAFolderWithProgressAndIsBusyMeanwhile) {
    std::string dir = seriesInto(tmp.sub("series"), 6, "Send^Me");
    dcmSDK::dcmSender sender;
    sender.setIP("127.0.0.1", std::to_string(port).c_str());
    sender.setCalledTitle("PEER");
    ASSERT_TRUE(sender.send(7, dir.c_str()));
    EXPECT_TRUE(sender.isSending());
    EXPECT_FALSE(sender.send(8, dir.c_str()));  // one task at a time
    // Blocks until the sending thread has finished, so the message counts below are final.
    sender.wait();
    EXPECT_FALSE(sender.isSending());
    EXPECT_EQ(messages.count(dcmSDK::MSG_SEND_PROGRESS), 6u);
    ASSERT_EQ(messages.count(dcmSDK::MSG_SEND_DONE), 1u);
    EXPECT_NE(messages.of(dcmSDK::MSG_SEND_DONE)[0].text.find("\"taskID\":\"7\""), std::string::npos);
    EXPECT_EQ(messages.count(dcmSDK::MSG_SEND_FAILED), 0u);
    EXPECT_EQ(filesBelow(out).size(), 6u);
}

// Each case uses a fresh sender. send accepts the task every time, and the failure arrives later
// as a message. Each case must give exactly one failed message and no done message.
TEST_F(StorescpTest, SenderReportsEveryFailure) {
    struct Case {
        const char* what;
        std::string port;
        std::string path;
    };
    std::string dir = seriesInto(tmp.sub("s2"), 2, "Fail^Me");
    std::string mixed = tmp.sub("mixed");
    // mixed holds the two valid files plus one non-DICOM file, so the failure comes from that one
    // file and not from the folder.
    std::filesystem::copy(dir, mixed, std::filesystem::copy_options::recursive);
    std::ofstream(mixed + "notdicom.dcm") << "hello";
    std::vector<Case> cases = {
        {"closed port", std::to_string(freePort()), dir},
        {"a file that is not DICOM", std::to_string(port), mixed},
        {"an empty folder", std::to_string(port), tmp.sub("empty")},
    };
    for (const auto& c : cases) {
        messages.clear();
        dcmSDK::dcmSender sender;
        sender.setIP("127.0.0.1", c.port.c_str());
        // Acceptance only: the outcome is known after wait.
        ASSERT_TRUE(sender.send(3, c.path.c_str())) << c.what;
        sender.wait();
        EXPECT_EQ(messages.count(dcmSDK::MSG_SEND_FAILED), 1u) << c.what;
        EXPECT_EQ(messages.count(dcmSDK::MSG_SEND_DONE), 0u) << c.what;
        EXPECT_FALSE(sender.isSending());
    }
}

// dcmqrscp with one archive, filled by storescu.
class QrTest : public ::testing::Test {
protected:
    // Writes a dcmqrscp config whose only AE, QRSCP, stores read-write into the db folder, then
    // starts it and waits for its port. Two series are stored through storescu: "a" with 4 slices
    // of Smith^John under fixed study and series UIDs the tests query by, and "b" with 3 slices of
    // Jones^Ann.
    void SetUp() override {
        if (!toolExists("dcmqrscp") || !toolExists("storescu")) GTEST_SKIP() << "dcmqrscp missing";
        port = freePort();
        std::string db = tmp.sub("db");
        std::string cfg = tmp.path + "dcmqrscp.cfg";
        std::ofstream(cfg) << "NetworkTCPPort = " << port << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                           << "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                           << "AETable BEGIN\nQRSCP " << db << " RW (200, 1024mb) ANY\nAETable END\n";
        pid = spawn({"dcmqrscp", "-c", cfg}, tmp.path + "dcmqrscp.log");
        ASSERT_TRUE(waitForPort(port));
        studyUID = "1.2.826.0.1.3680043.2.1125.7.1";
        seriesUID = "1.2.826.0.1.3680043.2.1125.7.1.1";
        seriesInto(tmp.sub("a"), 4, "Smith^John", studyUID, seriesUID);
        seriesInto(tmp.sub("b"), 3, "Jones^Ann");
        ASSERT_EQ(run({"storescu", "-aec", "QRSCP", "+sd", "127.0.0.1", std::to_string(port), tmp.path + "a",
                       tmp.path + "b"}),
                  0);
    }
    void TearDown() override { stop(pid); }

    TempDir tmp;
    Messages messages;
    int port = 0;
    pid_t pid = -1;
    std::string studyUID, seriesUID;
};

// Returns the text between the first '[' and the next ']' after the first occurrence of tag. For
// "(0010,0010) PN [Smith^John]" that is "Smith^John", and "[]" gives "". A missing tag gives
// "<absent>".
std::string dumpValue(const std::string& dump, const std::string& tag) {
    size_t p = dump.find(tag);
    if (p == std::string::npos) return "<absent>";
    size_t a = dump.find('[', p), b = dump.find(']', a);
    return dump.substr(a + 1, b - a - 1);
}

// "Smi*" matches only Smith^John, so there is one study item. The study query then lists that
// study's single series with its UID and modality.
TEST_F(QrTest, FindsStudiesByNameAndSeriesByStudy) {
    dcmSDK::dcmFind find;
    ASSERT_TRUE(find.findPatientByName("127.0.0.1", std::to_string(port).c_str(), "", "QRSCP", "Smi*"));
    find.wait();
    auto items = messages.of(dcmSDK::MSG_FIND_ITEM);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(dumpValue(items[0].text, "0010,0010"), "Smith^John");
    EXPECT_EQ(dumpValue(items[0].text, "0020,000d"), studyUID);
    // Empty values are still shown in brackets.
    EXPECT_EQ(dumpValue(items[0].text, "0008,0080"), "");

    messages.clear();
    ASSERT_TRUE(find.findStudyByUID("127.0.0.1", std::to_string(port).c_str(), "", "QRSCP", studyUID.c_str()));
    find.wait();
    items = messages.of(dcmSDK::MSG_FIND_ITEM);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(dumpValue(items[0].text, "0020,000e"), seriesUID);
    EXPECT_EQ(dumpValue(items[0].text, "0008,0060"), "CT");
    EXPECT_EQ(messages.count(dcmSDK::MSG_FIND_FAILED), 0u);
}

// A query keeps its own copies of the texts: the caller's buffers may change or go at once
// (a screen passes the texts of its fields). It counts as running until its last answer.
TEST_F(QrTest, FindCopiesTheCallersTexts) {
    // The texts are overwritten right after the call returns while the query is still running, so
    // a correct answer shows the query works from its own copies.
    dcmSDK::dcmFind find;
    std::string ip = "127.0.0.1", portText = std::to_string(port), called = "QRSCP", name = "Smi*";
    ASSERT_TRUE(find.findPatientByName(ip.c_str(), portText.c_str(), "", called.c_str(), name.c_str()));
    EXPECT_EQ(find.running(), 1);
    for (std::string* text : {&ip, &portText, &called, &name}) std::fill(text->begin(), text->end(), 'x');
    find.wait();
    EXPECT_EQ(find.running(), 0);
    EXPECT_EQ(messages.count(dcmSDK::MSG_FIND_FAILED), 0u);
    auto items = messages.of(dcmSDK::MSG_FIND_ITEM);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(dumpValue(items[0].text, "0010,0010"), "Smith^John");
}

// The port is closed. The return value is ignored, because the failure must come as exactly one
// message.
TEST_F(QrTest, FindFailureIsReported) {
    dcmSDK::dcmFind find;
    find.findPatientByName("127.0.0.1", std::to_string(freePort()).c_str(), "", "QRSCP", "*");
    find.wait();
    EXPECT_EQ(messages.count(dcmSDK::MSG_FIND_FAILED), 1u);
}

// A successful get reports its start with the series UID, names the folder it filled in one
// import-path message, and ends with one done message. The folder must hold the four stored
// slices. The last progress text must begin with the series UID followed by "|0|"; only those
// seriesUID.size() + 3 characters are compared.
TEST_F(QrTest, GetsASeriesIntoTheDownloadFolder) {
    std::string down = tmp.sub("dicomdown");
    dcmSDK::dcmGet get;
    ASSERT_TRUE(get.getSeriesByUID("127.0.0.1", std::to_string(port).c_str(), "", "QRSCP", studyUID.c_str(),
                                   seriesUID.c_str(), down.c_str(), "Smith^John", "1", "CT"));
    get.wait();
    ASSERT_EQ(messages.count(dcmSDK::MSG_GET_STARTED), 1u);
    EXPECT_EQ(messages.of(dcmSDK::MSG_GET_STARTED)[0].text, seriesUID);
    ASSERT_EQ(messages.count(dcmSDK::MSG_GET_FAILED), 0u);
    ASSERT_EQ(messages.count(dcmSDK::MSG_IMPORT_PATH), 1u);
    std::string folder = messages.of(dcmSDK::MSG_IMPORT_PATH)[0].text;
    EXPECT_EQ(filesBelow(folder).size(), 4u);
    EXPECT_EQ(messages.count(dcmSDK::MSG_GET_DONE), 1u);
    auto progress = messages.of(dcmSDK::MSG_GET_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().text.substr(0, seriesUID.size() + 3), seriesUID + "|0|");
}

// A peer that sends an instance nested past the reader's bound: it is refused before any
// recursive parse, the retrieval fails with it, and no file or temporary file stays behind.
// An instance nested within the bound comes through.
TEST_F(QrTest, GetRefusesInstancesNestedTooDeeply) {
    // The deep file has 300 levels of nesting and the fine one 40, both stored in the same study.
    const std::string study = "1.2.826.0.1.3680043.2.1143.7.2", deepSeries = "1.2.826.0.1.3680043.2.1143.7.3",
                      fineSeries = "1.2.826.0.1.3680043.2.1143.7.4";
    auto write = [&](const std::string& dir, std::vector<char> bytes) {
        std::ofstream(dir + "i.dcm", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    write(tmp.sub("deep"), hostile::deeplyNested(300, "1.2.826.0.1.3680043.2.1143.7.10"));
    std::vector<char> fine = hostile::deeplyNested(40, "1.2.826.0.1.3680043.2.1143.7.11");
    // The fine file's bytes contain deepSeries, which the search asserts. That UID is overwritten
    // in place with fineSeries, which has the same length, so the fine file moves into its own
    // series with no length field shifted.
    const std::string from = deepSeries, to = fineSeries;  // same length: the bytes keep their layout
    auto at = std::search(fine.begin(), fine.end(), from.begin(), from.end());
    ASSERT_NE(at, fine.end());
    std::copy(to.begin(), to.end(), at);
    write(tmp.sub("fine"), fine);
    ASSERT_EQ(run({"storescu", "-aec", "QRSCP", "+sd", "127.0.0.1", std::to_string(port), tmp.path + "deep",
                   tmp.path + "fine"}),
              0);

    // Getting the deep series must fail once, with no done or import-path message, and must leave
    // nothing in the download folder.
    const std::string down = tmp.sub("dicomdown");
    dcmSDK::dcmGet get;
    ASSERT_TRUE(get.getSeriesByUID("127.0.0.1", std::to_string(port).c_str(), "", "QRSCP", study.c_str(),
                                   deepSeries.c_str(), down.c_str(), "Deep^Nesting", "1", "OT"));
    get.wait();
    EXPECT_EQ(messages.count(dcmSDK::MSG_GET_FAILED), 1u);
    EXPECT_EQ(messages.count(dcmSDK::MSG_GET_DONE), 0u);
    EXPECT_EQ(messages.count(dcmSDK::MSG_IMPORT_PATH), 0u);
    EXPECT_TRUE(filesBelow(down).empty());

    // The fine series comes through as a single file named after the UID given to deeplyNested,
    // plus ".dcm".
    messages.clear();
    ASSERT_TRUE(get.getSeriesByUID("127.0.0.1", std::to_string(port).c_str(), "", "QRSCP", study.c_str(),
                                   fineSeries.c_str(), down.c_str(), "Deep^Nesting", "1", "OT"));
    get.wait();
    EXPECT_EQ(messages.count(dcmSDK::MSG_GET_FAILED), 0u);
    ASSERT_EQ(messages.count(dcmSDK::MSG_IMPORT_PATH), 1u);
    const auto files = filesBelow(down);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename().string(), "1.2.826.0.1.3680043.2.1143.7.11.dcm");
}

// The series UID does not exist, so the get fails. The failure text holds ten comma-separated
// fields, each escaped, so the patient name with its comma and '@' comes back whole as field 7
// after unescaping, and the series UID as field 5.
TEST_F(QrTest, FailedGetReportsTheTenFields) {
    std::string down = tmp.sub("dicomdown");
    dcmSDK::dcmGet get;
    ASSERT_TRUE(get.getSeriesByUID("127.0.0.1", std::to_string(port).c_str(), "", "QRSCP", studyUID.c_str(),
                                   "1.2.3.4.5.6.7", down.c_str(), "Name, with comma@x", "2", "MR"));
    get.wait();
    ASSERT_EQ(messages.count(dcmSDK::MSG_GET_FAILED), 1u);
    std::string text = messages.of(dcmSDK::MSG_GET_FAILED)[0].text;
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t c = text.find(',', start);
        // When no comma is left, c is npos and c - start overflows to a huge count, so substr
        // takes the rest of the text as the last field.
        fields.push_back(dcmSDK::dcmGet::unescapeField(text.substr(start, c - start)));
        if (c == std::string::npos) break;
        start = c + 1;
    }
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[5], "1.2.3.4.5.6.7");
    EXPECT_EQ(fields[7], "Name, with comma@x");
}

TEST(GetTaskList, ListsQueuedTasksWithoutOverrunningItsBuffer) {
    dcmSDK::dcmGet get;
    // Nothing listens on this port: tasks wait behind the first one's failure.
    std::string port = std::to_string(freePort());
    for (int i = 0; i < 5; ++i) {
        std::string uid = "1.2.3." + std::to_string(i + 1);
        get.getSeriesByUID("127.0.0.1", port.c_str(), "", "", "1.2.3", uid.c_str(), "/tmp/none-tw", "A,B@C%D", "1", "CT");
    }
    // The same series twice is one task.
    EXPECT_FALSE(get.getSeriesByUID("127.0.0.1", port.c_str(), "", "", "1.2.3", "1.2.3.5", "/tmp/none-tw", "", "", ""));
    // The buffer is filled with 'x' first, so the check below shows that getList wrote a
    // terminator at the returned length and stayed inside the 40 bytes.
    char small[40];
    std::memset(small, 'x', sizeof small);
    int n = get.getList(small, sizeof small);
    EXPECT_LT(n, static_cast<int>(sizeof small));
    EXPECT_EQ(small[n], '\0');
    // In the full listing, records are separated by '@'. The first record must have ten fields
    // (nine commas), with ',' '@' '%' in the name escaped as %2C, %40 and %25.
    std::vector<char> big(64 * 1024);
    get.getList(big.data(), static_cast<int>(big.size()));
    std::string list = big.data();
    if (!list.empty()) {
        std::string first = list.substr(0, list.find('@'));
        int commas = static_cast<int>(std::count(first.begin(), first.end(), ','));
        EXPECT_EQ(commas, 9);
        EXPECT_NE(first.find("A%2CB%40C%25D"), std::string::npos);
    }
    EXPECT_EQ(dcmSDK::dcmGet::unescapeField(dcmSDK::dcmGet::escapeField("a,b@c%2C")), "a,b@c%2C");
    // Either the queued task is removed, or fewer than five tasks remain because failed ones have
    // already left the list.
    EXPECT_TRUE(get.removeTask("1.2.3.5") || get.getListSize() < 5);
}

}  // namespace

// A query peer whose answers are files of the test: one association, then it stops.
class AnsweringPeer : public DcmSCP {
public:
    // Listens on the given port as FAKEQR and accepts only the study-root FIND model in explicit
    // or implicit little endian. Non-blocking mode with a one-second connection timeout makes
    // listen return to stopAfterConnectionTimeout about once a second, so the peer can stop while
    // no one connects.
    AnsweringPeer(int port, std::vector<std::string> answers) : answers_(std::move(answers)) {
        setPort(static_cast<Uint16>(port));
        setAETitle("FAKEQR");
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        ts.push_back(UID_LittleEndianImplicitTransferSyntax);
        addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, ts);
        setConnectionBlockingMode(DUL_NOBLOCK);
        setConnectionTimeout(1);
    }
    // served is set once every answer has been sent. quit is set by the test to end listen even if
    // no query ever came.
    std::atomic<bool> served{false};
    std::atomic<bool> quit{false};

protected:
    // Commands other than C-FIND go to the base class. For a FIND, the query dataset is read and
    // thrown away, each answer file is sent as a Pending response in list order, and a final
    // Success response without a dataset closes the query. An answer file that fails to load ends
    // the association with EC_IllegalCall.
    OFCondition handleIncomingCommand(T_DIMSE_Message* msg, const DcmPresentationContextInfo& info) override {
        if (msg->CommandField != DIMSE_C_FIND_RQ) return DcmSCP::handleIncomingCommand(msg, info);
        DcmDataset* query = nullptr;
        OFCondition cond = receiveFINDRequest(msg->msg.CFindRQ, info.presentationContextID, query);
        delete query;
        if (cond.bad()) return cond;
        for (const std::string& path : answers_) {
            DcmFileFormat file;
            if (file.loadFile(path.c_str()).bad()) return EC_IllegalCall;
            cond = sendFINDResponse(info.presentationContextID, msg->msg.CFindRQ.MessageID,
                                    UID_FINDStudyRootQueryRetrieveInformationModel, file.getDataset(), STATUS_Pending);
            if (cond.bad()) return cond;
        }
        served = true;
        return sendFINDResponse(info.presentationContextID, msg->msg.CFindRQ.MessageID,
                                UID_FINDStudyRootQueryRetrieveInformationModel, nullptr, STATUS_Success);
    }
    // The test's probe of the port is a connection too: stop only after the query.
    OFBool stopAfterCurrentAssociation() override { return served; }
    // Checked each time the one-second connection timeout expires.
    OFBool stopAfterConnectionTimeout() override { return served || quit.load(); }

private:
    std::vector<std::string> answers_;
};

// An answer nested past the reader's bound is refused before any recursive parse and the
// query reports it; the answers around it still come through.
TEST(FindAnswers, AnswersNestedTooDeeplyAreRefused) {
    // Three answers in order: 40 levels of nesting, 300 levels, then 3 levels. Only the middle one
    // passes the reader's bound.
    TempDir tmp;
    Messages messages;
    auto write = [&](const std::string& name, const std::vector<char>& bytes) {
        const std::string path = tmp.path + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    const std::string fine = write("fine.dcm", hostile::deeplyNested(40, "1.2.826.0.1.3680043.2.1143.8.1", "Fine^One"));
    const std::string deep = write("deep.dcm", hostile::deeplyNested(300, "1.2.826.0.1.3680043.2.1143.8.2", "Deep^One"));
    const std::string last = write("last.dcm", hostile::deeplyNested(3, "1.2.826.0.1.3680043.2.1143.8.3", "Last^One"));
    const int port = freePort();
    AnsweringPeer peer(port, {fine, deep, last});
    // listen blocks, so it runs on its own thread, and the client starts only once the port
    // accepts connections.
    std::thread serving([&] { peer.listen(); });
    ASSERT_TRUE(waitForPort(port));

    dcmSDK::dcmFind find;
    ASSERT_TRUE(find.findPatientByName("127.0.0.1", std::to_string(port).c_str(), "", "FAKEQR", "*"));
    find.wait();
    // quit lets listen return through the connection timeout, so join does not hang.
    peer.quit = true;
    serving.join();
    EXPECT_TRUE(peer.served);
    auto items = messages.of(dcmSDK::MSG_FIND_ITEM);
    // The two answers within the bound arrive in the order they were sent. One failure message
    // counts the refused answer and names nesting as the reason.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(dumpValue(items[0].text, "0010,0010"), "Fine^One");
    EXPECT_EQ(dumpValue(items[1].text, "0010,0010"), "Last^One");
    auto failed = messages.of(dcmSDK::MSG_FIND_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].text.find("1 answer was refused"), std::string::npos) << failed[0].text;
    EXPECT_NE(failed[0].text.find("nest"), std::string::npos) << failed[0].text;
}
