// Helpers shared by the toolkit's network classes (private to toolkit/net).
#pragma once

#include "toolkit/dcmNet.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/ofstd/ofcond.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dcmSDK::net {

// Toolkit set-up plus the network globals: Nagle off on every association, no reverse
// name look-ups. Safe to call often.
void ensureNetInitialised();

// The transfer syntaxes we accept or propose, uncompressed first.
const std::vector<std::string>& acceptedTransferSyntaxes();
// The same, compressed first: a received file keeps the encoding its sender offered.
const std::vector<std::string>& preferredReceiveSyntaxes();

// A DICOM UID: 1 to 64 characters of digits and dots, no empty or zero-padded component.
bool isValidUID(const std::string& uid);

// An AE title: 1 to 16 printable ASCII characters without '\' (blanks trimmed).
bool isValidAETitle(const std::string& title);
std::string trimmed(const std::string& text);

// "1" .. "65535" only.
bool parsePort(const std::string& text, std::uint16_t& port);

// The text of a dataset element as UTF-8 (values joined by '\'), "" when absent.
std::string datasetText(DcmDataset* dataset, std::uint16_t group, std::uint16_t element);

// Flat JSON writing helpers for message texts.
std::string jsonEscape(const std::string& text);

// Files below a path (the path itself when it is a file), sorted, hidden names skipped.
std::vector<std::string> listFiles(const std::string& path);

// Creates every missing folder of path. False when it does not exist afterwards.
bool makeFolders(const std::string& path);

std::string conditionText(const OFCondition& cond);

}  // namespace dcmSDK::net

class DcmSCU;

namespace dcmSDK::net {

// Sets our title, the peer and the time-outs of a client (non-blocking DIMSE). An empty
// called title becomes "ANY-SCP", an empty calling title the options' title.
void configureScu(DcmSCU& scu, const dcmClientOptions& options, const std::string& host, std::uint16_t port,
                  const std::string& callingTitle, const std::string& calledTitle);

}  // namespace dcmSDK::net
