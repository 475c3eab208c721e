// The game-file installer's pieces: file digests, the source listing (disc image or
// folder), the source check and the copy job behind InstallGameFiles.
#pragma once
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/game_files.h"

// ---- digests ----

struct Sha256Deleter {
    void operator()(EVP_MD_CTX* hash) const { EVP_MD_CTX_free(hash); }
};
using Sha256Hash = std::unique_ptr<EVP_MD_CTX, Sha256Deleter>;
// A running SHA-256; null when OpenSSL cannot make one.
Sha256Hash NewSha256();
// SHA-256 of the whole file as 64 lower-case hex digits; empty when it cannot be read.
std::string Sha256File(const std::string& path);
// Finishes a running SHA-256 and returns its hex text; empty when the hash fails.
std::string Sha256FinishHex(EVP_MD_CTX* hash);
// The digest of the supported release's default.xbe (empty: nothing can match).
bool MatchesExpectedXbeDigest(const std::string& digest);
// True when this build was made without the release's digest, so no game can pass.
bool NoExpectedXbeDigest();
// What the player reads when the build has no digest: the digest of the default.xbe in
// `where`, the command that builds it in, and what to do `then` (ends the sentence).
std::string NoExpectedDigestText(const std::string& where, const std::string& digest, const char* then);

// ---- the source listing ----

struct SourceFile {
    std::string name;         // path relative to the source root, elements joined with '/'
    bool is_directory = false;
    uint64_t size = 0;        // 0 for a directory
    uint64_t offset = 0;      // byte offset in the disc image; 0 for a folder source
    std::string source_path;  // the host file of a folder source; empty for an image
};

struct DiscImage {
    FILE* file = nullptr;
    uint64_t base = 0;    // 0, or 0x18300000 for an image of the whole disc
    uint64_t length = 0;  // bytes in the image file
};

constexpr uint64_t kWholeDiscPartitionBase = 0x18300000;
constexpr uint32_t kXdvdfsMaxTableBytes = 0x4000000;
constexpr int kXdvdfsMaxDepth = 32;
// No real disc comes near this many entries; a crafted one cannot make the listing grow past it.
constexpr size_t kXdvdfsMaxEntries = 1u << 18;

// Opens and lists an Xbox disc image (XDVDFS). On false the error holds a sentence and
// the image may still be open: its owner closes it either way.
bool OpenDiscImage(DiscImage& image, const std::string& path, std::vector<SourceFile>& list, std::string& error);
// Lists an image through an already open file (the image takes it over).
bool ReadDiscImage(DiscImage& image, FILE* file, std::vector<SourceFile>& list, std::string& error);
void CloseDiscImage(DiscImage& image);

// Lists a folder of game files, a directory before its contents.
bool ListSourceFolder(const std::string& root, std::vector<SourceFile>& list, std::string& error);
// Finds the top-level default.xbe and entry.lin and checks the executable's digest.
// `image` is the open image of an image listing, or null for a folder; `what` is
// "this disc image" or "this folder".
bool CheckSourceFiles(const std::vector<SourceFile>& list, DiscImage* image, std::string& error, const char* what);

// ---- the copy job ----

// "%.1f GB" of bytes / 1e9.
std::string FormatGigabytes(uint64_t bytes);

// What the copy job asks of the host; tests replace parts of it.
struct CopyJobHost {
    // Bytes available to this user on the volume of the working folder; false when unknown.
    std::function<bool(uint64_t& available)> free_space;
    // Reads up to n bytes of a source file into the buffer; returns the bytes read.
    std::function<size_t(void* buffer, size_t n, FILE* from)> read;
};
CopyJobHost DefaultCopyJobHost();
bool InstallGameFilesWith(const std::string& source, InstallProgress& progress, std::string& error,
                          const CopyJobHost& host);
