// The source listing of a folder, and the check that a listing holds the supported game.
#include <strings.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/log.h"
#include "setup/installer.h"

namespace fs = std::filesystem;

// Appends to the list without clearing it, and entries gathered before a failure stay there.
// Failures inside the loop all land in ec, so the error sentence is built in one place.
bool ListSourceFolder(const std::string& root, std::vector<SourceFile>& list, std::string& error) {
    std::error_code ec;
    fs::path root_path(root);
    fs::recursive_directory_iterator it(root_path, fs::directory_options::none, ec);
    fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        const fs::directory_entry& entry = *it;
        // The relative name comes from the path as iterated, never from where a link
        // points, so every name stays below the destination folder.
        fs::path relative = entry.path().lexically_relative(root_path);
        // With the root /media/disc, the entry /media/disc/maps/a.lin becomes maps/a.lin. A result
        // that is empty, absolute or climbs out through ".." ends the listing as an error.
        if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
            ec = std::make_error_code(std::errc::invalid_argument);
            break;
        }
        SourceFile file;
        file.name = relative.generic_string();
        file.is_directory = entry.is_directory(ec);  // follows links
        if (ec) break;
        if (!file.is_directory) {
            file.size = entry.file_size(ec);
            if (ec) break;
        }
        file.source_path = entry.path().string();
        list.push_back(std::move(file));
        // Unlike ++, this form reports a subfolder that cannot be opened through ec instead of
        // throwing.
        it.increment(ec);
    }
    if (ec) {
        error = "The folder could not be read: " + ec.message();
        return false;
    }
    return true;
}

namespace {
// The digest of a byte range of the image; false when the range cannot be read.
bool Sha256ImageRange(DiscImage& image, uint64_t offset, uint64_t size, std::string& digest) {
    Sha256Hash hash = NewSha256();
    if (!hash) {
        digest.clear();
        return true;  // no digest: it cannot match, and the version sentence follows
    }
    std::vector<unsigned char> buffer(65536);
    uint64_t done = 0;
    while (done < size) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size()));
        if (fseeko(image.file, static_cast<off_t>(offset + done), SEEK_SET) != 0) return false;
        if (std::fread(buffer.data(), 1, n, image.file) != n) return false;
        EVP_DigestUpdate(hash.get(), buffer.data(), n);
        done += n;
    }
    digest = Sha256FinishHex(hash.get());
    return true;
}
}  // namespace

// The first failed check sets the error, so their order decides what the player reads: a wrong
// version is reported before a missing entry.lin.
bool CheckSourceFiles(const std::vector<SourceFile>& list, DiscImage* image, std::string& error, const char* what) {
    std::string capitalised = what;
    if (!capitalised.empty()) capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    const SourceFile* xbe = nullptr;
    const SourceFile* level = nullptr;
    for (const SourceFile& f : list) {
        if (f.is_directory) continue;
        // Names are relative paths, so only a top-level file can match: DEFAULT.XBE does,
        // maps/default.xbe does not. If two names differ only in case, the later one in the list
        // is used.
        if (strcasecmp(f.name.c_str(), "default.xbe") == 0) xbe = &f;
        if (strcasecmp(f.name.c_str(), "entry.lin") == 0) level = &f;
    }
    if (!xbe) {
        error = capitalised + " has no default.xbe, so it holds no Xbox game.";
        return false;
    }
    std::string digest;
    if (image) {
        if (!Sha256ImageRange(*image, xbe->offset, xbe->size, digest)) {
            error = "The disc image is damaged.";
            return false;
        }
    } else {
        // An unreadable file gives an empty digest, which matches nothing and is refused below.
        digest = Sha256File(xbe->source_path);
    }
    // Comes before the comparison, which cannot succeed in such a build and would blame the
    // player's copy.
    if (NoExpectedXbeDigest()) {
        LogLine("setup: source default.xbe has SHA-256 %s; this build expects no digest", digest.c_str());
        error = NoExpectedDigestText(what, digest, "install again");
        return false;
    }
    if (!MatchesExpectedXbeDigest(digest)) {
        LogLine("setup: source default.xbe has SHA-256 %s", digest.c_str());
        error = std::string("The game in ") + what +
                " is not the version this program was made for. "
                "Only the US release of Tarnwick for the original Xbox is supported, unmodified.";
        return false;
    }
    if (!level) {
        error = capitalised + " has the game but not its level files (such as entry.lin).";
        return false;
    }
    return true;
}
