/*
 * Turns paths from the command line into prepared records. OpenGallery sends a folder through
 * PrepareFolder and hands the result to Gallery::Adopt, and sends other paths to
 * Gallery::LoadFile. LoadProbe prepares a single template by the same Prepare step that the folder
 * files go through.
 */
#include "gallery_source.h"

#include "template_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

namespace trovemark_tools {

namespace fs = std::filesystem;

namespace {

// UserMatch may be handed buffers of the full template size; short files are
// padded, as trovemark-match does.
std::string Prepare(const TemplateFile &file, TrovemarkPrepared &record) {
    unsigned char buffer[kMaxTemplateBytes] = {};
    // Relies on file.bytes being at most kMaxTemplateBytes long; the rest of the buffer stays
    // zero.
    std::memcpy(buffer, file.bytes.data(), file.bytes.size());
    if (!TrovemarkPrepare(buffer, &record)) {
        return "the library cannot prepare this template";
    }
    return {};
}

} // namespace

std::string LoadProbe(const std::string &path, TrovemarkPrepared &probe) {
    const TemplateFile file = LoadTemplateFile(path);
    const std::string where = path == kStandardInput ? "standard input" : path;
    if (!file.error.empty()) {
        return where + ": " + file.error;
    }
    const std::string error = Prepare(file, probe);
    return error.empty() ? error : where + ": " + error;
}

std::string PrepareFolder(const std::string &folder, std::vector<TrovemarkPrepared> &records,
                          std::vector<std::string> &ids) {
    std::error_code code;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        if (it->is_regular_file(code)) {
            files.push_back(it->path());
        }
    }
    if (code) {
        return folder + ": cannot list: " + code.message();
    }
    // Directory order is unspecified, so sorting is what gives the same folder the same record
    // indexes each time.
    std::sort(files.begin(), files.end());
    // Sized up front so that records[i] can be filled in place; ids grows by one per finished
    // file, which keeps ids[i] naming records[i].
    records.resize(files.size());
    ids.clear();
    std::set<std::string> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i].string();
        const std::string id = files[i].stem().string();
        std::string error = CheckId(id);
        // The stem drops only the last extension, so a.x and a.y both give the id "a" and the
        // second is refused.
        if (error.empty() && !seen.insert(id).second) {
            error = "a second template with the id \"" + id + "\"";
        }
        if (!error.empty()) {
            return QuotableId(name) + ": " + error +
                   " (the id is the file name without its extension)";
        }
        const TemplateFile file = LoadTemplateFile(name);
        error = file.error.empty() ? Prepare(file, records[i]) : file.error;
        if (!error.empty()) {
            return name + ": " + error + " (every file of a gallery folder must be a template)";
        }
        ids.push_back(id);
    }
    return {};
}

std::string OpenGallery(const std::string &path, unsigned threads, Gallery &gallery) {
    std::error_code code;
    // A path that does not exist also gives false here, so LoadFile is the one to report it.
    if (fs::is_directory(path, code)) {
        std::vector<TrovemarkPrepared> records;
        std::vector<std::string> ids;
        const std::string error = PrepareFolder(path, records, ids);
        // The gallery is touched only when the whole folder was prepared.
        if (error.empty()) {
            gallery.Adopt(std::move(records), std::move(ids));
        }
        return error;
    }
    const std::string error = gallery.LoadFile(path, threads);
    return error.empty() ? error : path + ": " + error;
}

} // namespace trovemark_tools
