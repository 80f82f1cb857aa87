// Cheap looks at a file's bytes before DCMTK parses them, private to the toolkit.
//
// DCMTK reads sequences recursively: a dataset whose sequences nest thousands of levels
// deep exhausts the stack of whatever thread reads it. The scan below walks the byte stream
// iteratively (element headers only, values skipped by their length) and counts how deep
// sequences nest, under every encoding DCMTK could choose for the bytes, so that such a
// dataset is refused before the recursive parse ever sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dcmSDK::detail {

// Deepest sequence nesting accepted. Real images nest a handful of levels; structured
// reports a few dozen at most.
constexpr int kMaxSequenceNesting = 256;

// True when the first bytes of a file (at least the first 132, fewer for short files) can
// start a DICOM file: the "DICM" mark after the preamble, or an element header of a
// plausible group at the start or after a few stray bytes. A file of zeros or of text is
// refused here, without reading it further.
bool looksLikeDicom(const unsigned char* head, size_t size);

// The checks every read starts with: a regular, non-empty file (opened without blocking, so
// a FIFO never stalls the caller) whose first bytes look like DICOM and whose sequences nest
// at most kMaxSequenceNesting levels. A deflated dataset is inflated on the way and refused
// when a value declares more bytes than the inflated data holds (DCMTK would reserve them
// before finding them missing). False with a reason a user can act on.
bool checkFile(const std::string& path, std::string& reason);

// Checks the file at `path`, its dataset starting at `offset` (0: a normal file, with or
// without preamble and meta header). False with a reason when the file is not a regular
// file, cannot be read, nests sequences deeper than kMaxSequenceNesting, or is a deflated
// dataset with a value cut short.
bool checkFileNesting(const std::string& path, long offset, std::string& reason);

// True when no value in the first `size` bytes of a file of `fileSize` bytes (with meta
// header, not deflated) declares more bytes than the file holds, up to the pixel data. A
// header parsed from memory allocates each declared length before it finds the bytes
// missing; false sends such a file to the full read, which checks lengths first.
bool valuesFitFile(const unsigned char* data, size_t size, std::uint64_t fileSize);

// The same over bytes in memory (the first bytes of a file read for its header).
bool checkBufferNesting(const unsigned char* data, size_t size, std::string& reason);

// The deepest sequence nesting of the bytes (under the worst of the encodings tried),
// stopping once it passes `limit`. For tests and the fuzz target.
int sequenceNesting(const unsigned char* data, size_t size, int limit);

}  // namespace dcmSDK::detail
