#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct DownloadEntry {
    std::string name;
    std::string url;
};

extern const std::string LIB_NAME;
extern const std::string SAMPLES_SUBFOLDER;
extern const std::string INSTRUMENTS_SUBFOLDER;
// Files that live at the top of the library folder rather than under Samples.
extern const std::vector<std::string> ROOT_FILES;
extern const std::vector<DownloadEntry> DOWNLOAD_FILES;
extern const std::string_view FILE_HOST;

// Joins path parts with "/", adding no second separator after a part that already ends with one.
// A part beginning with "/" starts the path afresh (as Python's os.path.join does).
std::string join_path(std::initializer_list<std::string_view> parts);

bool is_root_file(std::string_view name);

// install_path/LIB_NAME/name for a root file, else install_path/LIB_NAME/SAMPLES_SUBFOLDER/name
std::string entry_destination(std::string_view install_path, std::string_view name);

}  // namespace velmora
