// Dynamic sections of a change-file profile (uc_dynsec.h): the keyword
// table of a DYNAMIC SECTION block.
#include "mora/uc/uc_dynsec.h"

#include <cstddef>

#include "mora/uc/uc_cond.h"

namespace {

constexpr prof_entry text_row(const char* name, uint16_t msg_no, size_t offset) {
  return uc_kw_row(name, msg_no, UC_DT_UCHAR, UC_LOC_SECTION, 256, offset);
}

}  // namespace

prof_entry dys_tbl[] = {
    uc_kw_row("CONDITION", 41376, UC_DT_SECTION, UC_LOC_CF, 4096, offsetof(cf_summary, cond), -1, nullptr,
              cond_unparse, cond_parse),
    uc_kw_row("SOFTWARE PREREQUISITE", 41208, UC_DT_PARSE, UC_LOC_CF, 96, offsetof(cf_summary, swp),
              static_cast<int16_t>(offsetof(cf_summary, swp_count)), nullptr, swp_unparse, swp_parse),
    uc_kw_row("REMOTE DIRECTORY", 41220, UC_DT_SECTION, UC_LOC_CF, 720, offsetof(cf_summary, rdir),
              static_cast<int16_t>(offsetof(cf_summary, rdir_count)), nullptr, rdir_unparse, rdir_parse),
    text_row("PREREQ COMMAND", 41211, offsetof(dyn_section, prereq_cmd)),
    text_row("POSTREQ COMMAND", 41212, offsetof(dyn_section, postreq_cmd)),
    text_row("PRE-INSTALL", 41368, offsetof(dyn_section, pre_install)),
    text_row("POST-INSTALL", 41367, offsetof(dyn_section, post_install)),
    text_row("PRE-REMOVE", 41366, offsetof(dyn_section, pre_remove)),
    text_row("POST-REMOVE", 41365, offsetof(dyn_section, post_remove)),
    text_row("PRE-ACCEPT", 41364, offsetof(dyn_section, pre_accept)),
    text_row("POST-ACCEPT", 41363, offsetof(dyn_section, post_accept)),
    text_row("PRE-UNINSTALL", 41362, offsetof(dyn_section, pre_uninstall)),
    text_row("POST-UNINSTALL", 41361, offsetof(dyn_section, post_uninstall)),
    text_row("PRE-ACTIVATE", 0, offsetof(dyn_section, pre_activate)),
    {},
};
