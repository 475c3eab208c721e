// The check that runs at every start: is the XBE in use the supported release, and do
// the level files lie beside it.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/log.h"
#include "runtime/dispatch.h"
#include "setup/installer.h"

namespace {
constexpr size_t kHashChunk = 65536;
}  // namespace

// Null when OpenSSL cannot allocate the context or start the digest; Sha256File tests for this
// before it feeds in data.
Sha256Hash NewSha256() {
    Sha256Hash hash(EVP_MD_CTX_new());
    if (hash && EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) hash.reset();
    return hash;
}

// Gives 64 lower-case hex digits, or an empty string for a null context or a failed digest. The
// byte 0x0a becomes "0a", so leading zeros are kept. The context is finished afterwards and takes
// no more data.
std::string Sha256FinishHex(EVP_MD_CTX* hash) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!hash || EVP_DigestFinal_ex(hash, digest, &length) != 1 || length != 32) return {};
    std::string text;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// Hashes the file in 64 KiB pieces. Any failure gives an empty string, so the digest of a partly
// read file never gets out.
std::string Sha256File(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return {};
    Sha256Hash hash = NewSha256();
    bool ok = hash != nullptr;
    std::vector<unsigned char> buffer(kHashChunk);
    while (ok) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n == 0) {
            ok = !std::ferror(f);  // a read error must not pass for the end of the file
            break;
        }
        ok = EVP_DigestUpdate(hash.get(), buffer.data(), n) == 1;
    }
    std::fclose(f);
    return ok ? Sha256FinishHex(hash.get()) : std::string();
}

// The comparison is exact, so the built-in digest must be in lower case like the output of
// Sha256FinishHex. An empty digest, meaning an unreadable file, never matches.
bool MatchesExpectedXbeDigest(const std::string& digest) {
    return !digest.empty() && !NoExpectedXbeDigest() && digest == kExpectedXbeSha256;
}

bool NoExpectedXbeDigest() { return kExpectedXbeSha256[0] == '\0'; }

// `then` completes the closing sentence after "and", as in "start the program again". An empty
// digest is replaced by a placeholder in both places.
std::string NoExpectedDigestText(const std::string& where, const std::string& digest, const char* then) {
    return "This program was built without the digest of the game's default.xbe, so it cannot check the game "
           "files. The default.xbe in " + where + " has the SHA-256 digest " + (digest.empty() ? "(unreadable)" : digest) +
           ". If it is your own unmodified copy of the US release, build the program with it once, in the "
           "program's source folder:\n\n    scripts/build -DTW_XBE_SHA256=" + (digest.empty() ? "<digest>" : digest) +
           "\n\nand " + then + ". See README.md.";
}

// An empty result does not prove that the game is there, since a missing XBE gives one too. Each
// call for an existing file hashes it in full.
std::string ValidateGameFolder(const std::string& xbe_path) {
    struct stat st;
    if (::stat(xbe_path.c_str(), &st) != 0) return {};
    std::string digest = Sha256File(xbe_path);
    // Must come before the comparison: without a built-in digest MatchesExpectedXbeDigest is false
    // for every file, and the player would be told that the version is wrong.
    if (NoExpectedXbeDigest()) {
        LogLine("%s has SHA-256 %s; this build expects no digest", xbe_path.c_str(), digest.c_str());
        std::error_code ec;
        std::string folder = std::filesystem::absolute(std::filesystem::path(xbe_path).parent_path(), ec).string();
        return NoExpectedDigestText("\"" + folder + "\"", digest, "start the program again");
    }
    if (!MatchesExpectedXbeDigest(digest)) {
        LogLine("%s has SHA-256 %s, expected %s", xbe_path.c_str(), digest.c_str(), kExpectedXbeSha256);
        return "The default.xbe in the \"game\" folder is not the version this program was made for. "
               "Only the US release of Tarnwick for the original Xbox is supported, unmodified.";
    }
    // The level file is looked for beside the XBE, wherever that lies.
    std::filesystem::path level = std::filesystem::path(xbe_path).parent_path() / "entry.lin";
    // Only the presence of this one file is tested. On a case-sensitive file system the lower-case
    // name matters, and DestinationName gives the installed copy exactly that name.
    if (::stat(level.c_str(), &st) == 0) return {};
    return "The \"game\" folder has default.xbe but not the level files (such as entry.lin). "
           "All files from the disc are needed.";
}
