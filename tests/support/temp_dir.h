// A fresh directory under the temporary folder, removed with everything in it.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    // The directory's name starts with prefix.
    explicit TempDir(const std::string& prefix = "marlix-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testsupport
