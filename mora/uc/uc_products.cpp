// The PRODUCT blocks of a change-file profile (uc_products.h): the keyword
// tables of a product and of a fileset.
#include "mora/uc/uc_products.h"

#include <cstddef>

prof_entry uc_prod_tbl[] = {
    uc_kw_row("TAG", 41260, UC_DT_UCHAR, UC_LOC_SECTION, 145, offsetof(dc_product, tag)),
    uc_kw_row("REVISION", 41261, UC_DT_UCHAR, UC_LOC_SECTION, 65, offsetof(dc_product, revision)),
    uc_kw_row("ARCHITECTURE", 41262, UC_DT_UCHAR, UC_LOC_SECTION, 65, offsetof(dc_product, architecture)),
    uc_kw_row("VENDOR TAG", 41263, UC_DT_UCHAR, UC_LOC_SECTION, 65, offsetof(dc_product, vendor_tag)),
    uc_kw_row("TITLE", 41264, UC_DT_UCHAR, UC_LOC_SECTION, 257, offsetof(dc_product, title)),
    uc_kw_row("COST", 41265, UC_DT_ULONG, UC_LOC_SECTION, 4, offsetof(dc_product, cost)),
    uc_kw_row("DESCRIPTION", 41266, UC_DT_DESCR, UC_LOC_SECTION, 0, 0),
    uc_kw_row("FILESET", 41267, UC_DT_FILESET, UC_LOC_SECTION, 0, 0),
    {},
};

prof_entry uc_fileset_tbl[] = {
    uc_kw_row("TAG", 41326, UC_DT_UCHAR, UC_LOC_SECTION, 145, offsetof(dc_fileset, tag)),
    uc_kw_row("REVISION", 41268, UC_DT_UCHAR, UC_LOC_SECTION, 65, offsetof(dc_fileset, revision)),
    uc_kw_row("TITLE", 41269, UC_DT_UCHAR, UC_LOC_SECTION, 257, offsetof(dc_fileset, title)),
    {},
};
