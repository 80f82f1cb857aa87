// Our clients and server against Orthanc on loopback: echo, store, find by name, C-GET of
// a series into the archive, and Orthanc storing into our server.
#include "NetTestUtil.h"

#include "archive/dcmBatchImport.h"
#include "archive/dicomDB.h"
#include "engine/Paths.h"
#include "network/dcmQueryRecords.h"
#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmNet.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace nettest;

namespace {

// Each test gets its own Orthanc process on free loopback ports and a five-slice CT series with
// fixed UIDs, so the finds and the get below can be checked against known values.
class OrthancTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!toolExists("Orthanc")) GTEST_SKIP() << "Orthanc is not installed";
        // Three separate free ports: Orthanc's DICOM and HTTP ports, and ourPort, which goes into
        // Orthanc's config for our own server.
        dicomPort = freePort();
        httpPort = freePort();
        ourPort = freePort();
        std::string cfg = writeOrthancConfig(tmp, "tw-test", dicomPort, httpPort, ourPort);
        pid = spawn({"Orthanc", cfg}, tmp.path + "orthanc.log");
        // Both ports must accept connections before any test talks to Orthanc; if the start fails,
        // orthanc.log in the temporary folder holds Orthanc's own output.
        ASSERT_TRUE(waitForPort(dicomPort, 30)) << "Orthanc did not start";
        ASSERT_TRUE(waitForPort(httpPort, 30));

        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.slices = 5;
        o.columns = o.rows = 32;
        o.patientName = "Orthanc^Olga";
        o.patientID = "OO1";
        o.studyUID = "1.2.826.0.1.3680043.2.1125.9.1";
        o.seriesUID = "1.2.826.0.1.3680043.2.1125.9.1.1";
        series = tmp.sub("series");
        ASSERT_TRUE(twgen::writeSeries(o, series));
        studyUID = o.studyUID;
        seriesUID = o.seriesUID;
    }
    void TearDown() override { stop(pid); }

    TempDir tmp;
    Messages messages;
    int dicomPort = 0, httpPort = 0, ourPort = 0;
    pid_t pid = -1;
    std::string series, studyUID, seriesUID;
};

TEST_F(OrthancTest, EchoStoreFindAndGetIntoTheArchive) {
    std::string port = std::to_string(dicomPort);
    dcmSDK::dcmEcho echo;
    echo.setCalledTitle("ORTHANC");
    EXPECT_TRUE(echo.echoOnce("127.0.0.1", dicomPort));

    dcmSDK::dcmSender sender;
    sender.setCalledTitle("ORTHANC");
    sender.setIP("127.0.0.1", port.c_str());
    // send returns at once and the transfer runs on; wait blocks until it ends, so MSG_SEND_DONE
    // is counted only after that.
    ASSERT_TRUE(sender.send(1, series.c_str()));
    sender.wait();
    ASSERT_EQ(messages.count(dcmSDK::MSG_SEND_DONE), 1u);
    // Five files sent, one for each generated slice.
    EXPECT_EQ(sender.lastSent(), 5);

    dcmSDK::dcmFind find;
    // The wildcard "Orth*" matches the generated patient "Orthanc^Olga", so exactly one study item
    // is expected.
    find.findPatientByName("127.0.0.1", port.c_str(), "", "ORTHANC", "Orth*");
    find.wait();
    auto items = messages.of(dcmSDK::MSG_FIND_ITEM);
    ASSERT_EQ(items.size(), 1u);
    dcmStudyRecord study;
    ASSERT_TRUE(dcmQueryRecords::parseStudy(items[0].text, study));
    EXPECT_EQ(study.studyUID, studyUID);
    EXPECT_EQ(study.patientName, "Orthanc^Olga");
    // Cleared so that the series find below is not mixed with the study item already collected.
    messages.clear();
    // A find by study UID answers at series level; the one item must carry the generated series
    // UID and the modality CT.
    find.findStudyByUID("127.0.0.1", port.c_str(), "", "ORTHANC", studyUID.c_str());
    find.wait();
    items = messages.of(dcmSDK::MSG_FIND_ITEM);
    ASSERT_EQ(items.size(), 1u);
    dcmSeriesRecord rec;
    ASSERT_TRUE(dcmQueryRecords::parseSeries(items[0].text, rec));
    EXPECT_EQ(rec.seriesUID, seriesUID);
    EXPECT_EQ(rec.modality, "CT");

    std::string home = tmp.sub("home");
    // The writable path is set before the get, because the download folder lies under it.
    engine::setWritablePath(home);
    std::string down = home + "tmp/dicomdown/";
    dcmSDK::dcmGet get;
    ASSERT_TRUE(get.getSeriesByUID("127.0.0.1", port.c_str(), "", "ORTHANC", studyUID.c_str(), seriesUID.c_str(),
                                   down.c_str(), "Orthanc^Olga", "1", "CT"));
    get.wait();
    ASSERT_EQ(messages.count(dcmSDK::MSG_GET_FAILED), 0u);
    // The get reports the folder it filled in exactly one MSG_IMPORT_PATH message, and
    // MSG_GET_FAILED must not appear.
    ASSERT_EQ(messages.count(dcmSDK::MSG_IMPORT_PATH), 1u);
    std::string folder = messages.of(dcmSDK::MSG_IMPORT_PATH)[0].text;
    EXPECT_EQ(filesBelow(folder).size(), 5u);

    dicomDB* db = dicomDB::create();
    ASSERT_NE(db, nullptr);
    dcmBatchImport batch(db);
    // Importing the downloaded folder must add all five files and give one patient.
    BatchImportSummary s = batch.run({folder});
    EXPECT_EQ(s.imported, 5);
    NSUI::NSDBDataModel patients;
    ASSERT_TRUE(db->queryPatients(&patients));
    EXPECT_EQ(patients.rowCount(), 1);
    // The database is closed before its last reference is released.
    db->close();
    db->release();
}

TEST_F(OrthancTest, OrthancStoresIntoOurServer) {
    if (!toolExists("curl")) GTEST_SKIP() << "curl missing";
    dcmSDK::dcmServer server;
    std::string root = tmp.sub("archive");
    server.setPort("127.0.0.1", std::to_string(ourPort).c_str(), "TARNWICK");
    server.setRoot(root.c_str());
    // Our server listens on ourPort with the AE title "TARNWICK" and files what it receives under
    // root.
    ASSERT_TRUE(server.BeginDicomServer());
    // storescu's +sd scans the series folder and stores every file in it into Orthanc.
    ASSERT_EQ(run({"storescu", "-aec", "ORTHANC", "+sd", "127.0.0.1", std::to_string(dicomPort), series}), 0);
    // Ask Orthanc (REST on loopback) to send the study to the modality "tw": us.
    std::string url = "http://127.0.0.1:" + std::to_string(httpPort) + "/modalities/tw/store";
    std::string find = "http://127.0.0.1:" + std::to_string(httpPort) + "/tools/lookup";
    std::string out = tmp.path + "lookup.json";
    // /tools/lookup takes the study UID as the POST body and answers with JSON that holds
    // Orthanc's own ID for it.
    ASSERT_EQ(run({"curl", "-s", "-o", out, "-X", "POST", "--data", studyUID, find}), 0);
    std::ifstream in(out);
    std::string lookup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t p = lookup.find("\"ID\"");
    ASSERT_NE(p, std::string::npos) << lookup;
    // a is the first quote after the colon that follows "ID", and b is the next quote; for "ID":
    // "x1" the substring between them is x1.
    size_t a = lookup.find('"', lookup.find(':', p) + 1), b = lookup.find('"', a + 1);
    std::string id = lookup.substr(a + 1, b - a - 1);
    // -f makes curl exit with a non-zero status when the HTTP answer is an error, so a refused
    // store fails here.
    ASSERT_EQ(run({"curl", "-s", "-f", "-o", "/dev/null", "-X", "POST", "--data", id, url}), 0);
    ASSERT_TRUE(messages.waitFor(dcmSDK::MSG_FILE_STORED, 5));
    for (const auto& e : messages.of(dcmSDK::MSG_FILE_STORED))
        EXPECT_TRUE(std::filesystem::exists(root + e.record.folder + e.record.fileName));
    server.StopDicomServer();
}

}  // namespace
