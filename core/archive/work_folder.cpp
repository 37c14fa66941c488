#include "core/archive/work_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/core_state.h"

namespace nb {

Result<WorkFolder> WorkFolder::create(std::string_view prefix) {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) return err(os_error_text(ec.value()));
    std::string tmpl = (temp / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return err(os_error_text(errno));
    return WorkFolder(std::move(tmpl));
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void WorkFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

}  // namespace nb
