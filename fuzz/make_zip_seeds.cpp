// Writes the unarchive fuzzer's seed archives into a folder:
//   make_zip_seeds FOLDER
// Each reaches one path of the unpacking: a bundle as a release packs it, stored and
// deflated, and archives that try a way out of the folder, one way each, since the
// first refused entry ends an archive. The fuzzer's sandbox is reached absolutely as
// /proc/self/fd/200; the folder is three levels below it, beside a "decoy" directory at
// every level.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Entry {
    enum Type { directory, file, link } type;
    std::string name;
    std::string content;  // files: the bytes; links: the target
    unsigned mode = 0755;
};

bool write(const std::string& path, bool deflate, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    bool ok = archive_write_set_format_zip(a) == ARCHIVE_OK &&
              archive_write_set_options(a, deflate ? "zip:compression=deflate" : "zip:compression=store") ==
                  ARCHIVE_OK &&
              archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const auto& e : entries) {
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type == Entry::directory ? AE_IFDIR
                                          : e.type == Entry::file    ? AE_IFREG
                                                                     : AE_IFLNK);
        archive_entry_set_perm(entry, e.type == Entry::link ? 0777 : e.mode);
        // A fixed time, so that the seeds come out the same at every run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        if (e.type == Entry::file) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        if (e.type == Entry::link) archive_entry_set_symlink(entry, e.content.c_str());
        ok = archive_write_header(a, entry) == ARCHIVE_OK &&
             (e.type != Entry::file ||
              archive_write_data(a, e.content.data(), e.content.size()) == static_cast<la_ssize_t>(e.content.size()));
        archive_entry_free(entry);
    }
    if (!ok) std::fprintf(stderr, "%s: %s\n", path.c_str(), archive_error_string(a));
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_zip_seeds FOLDER\n");
        return 2;
    }
    const std::string out = argv[1];
    const std::vector<Entry> bundle = {
        {Entry::directory, "Zelvo.app/", ""},
        {Entry::directory, "Zelvo.app/bin/", ""},
        {Entry::file, "Zelvo.app/bin/zelvo", "the daemon, the daemon, the daemon"},
        {Entry::file, "Zelvo.app/Info.json", "{\"CFBundleShortVersionString\": \"1.0.1\"}", 0644},
        {Entry::directory, "Zelvo.app/share/", "", 0700},
        {Entry::link, "Zelvo.app/docs", "share"},
        {Entry::link, "Zelvo.app/share/up", "../bin/zelvo"},
    };
    struct Seed {
        const char* name;
        bool deflate;
        std::vector<Entry> entries;
    };
    const std::vector<Seed> seeds = {
        {"bundle-stored.zip", false, bundle},
        {"bundle-deflated.zip", true, bundle},
        {"climbing-name.zip", false, {{Entry::file, "../escaped", "x"}}},
        {"climbing-inner-name.zip", false, {{Entry::directory, "a/", ""}, {Entry::file, "a/../../escaped", "x"}}},
        {"absolute-name.zip", false, {{Entry::file, "/proc/self/fd/200/escaped", "x"}}},
        {"dot-names.zip", false, {{Entry::directory, "./", "", 0700}, {Entry::file, "./x", "x"}}},
        {"write-through-inner-link.zip", false,
         {{Entry::directory, "sub/", ""}, {Entry::link, "in", "sub"}, {Entry::file, "in/x", "x"}}},
        {"write-through-climbing-link.zip", false,
         {{Entry::link, "out", "../decoy"}, {Entry::file, "out/escaped", "x"}}},
        {"write-through-absolute-link.zip", false,
         {{Entry::link, "out", "/proc/self/fd/200/decoy"}, {Entry::directory, "out/escaped/", ""}}},
        {"climbing-link.zip", false, {{Entry::link, "out", "../../decoy/file"}}},
        {"link-chain-out.zip", false,
         {{Entry::directory, "d/", ""}, {Entry::link, "d/up", ".."}, {Entry::link, "far", "d/up/../decoy"}}},
        {"link-loop.zip", false, {{Entry::link, "a", "b"}, {Entry::link, "b", "a"}}},
    };
    for (const auto& seed : seeds)
        if (!write(out + "/" + seed.name, seed.deflate, seed.entries)) return 1;
    return 0;
}
