// A dialog of kvxuitest's profile scene as the port tests drive it: the
// GEN profile the dialog opens, written into the installation before, and
// read back as text after.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "ui/tests/scene_port.h"

namespace kvxtest {

class ProfilePort : public ScenePort {
 protected:
  ProfilePort(int frame, std::string what) : ScenePort("profile", frame, std::move(what)) {}

  std::filesystem::path path() const { return install_.dir() / "gen.prof"; }
  // A GEN profile with `lines` after its type and name; its path.
  std::string profile(const std::string& lines = "") {
    std::ofstream(path()) << "CHANGE FILE TYPE: GEN\nGLOBAL NAME: SW.EDITOR.REF.1\n" << lines;
    return path().string();
  }
  std::string profile_text() const {
    std::ifstream in(path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The value of `keyword`'s line in the profile (after the blanks that
  // align it), "none" when there is no such line.
  std::string value_of(const std::string& keyword) const {
    const std::string text = "\n" + profile_text();
    const size_t at = text.find("\n" + keyword + ":");
    if (at == std::string::npos) return "none";
    const size_t from = text.find_first_not_of(' ', at + keyword.size() + 2);
    return text.substr(from, text.find('\n', from) - from);
  }
};

}  // namespace kvxtest
