// Controls tied to a box of their page: enabled only while the box shows the rule's state.
#include "model/page_controls.h"

#include <gtest/gtest.h>

#include "conf_fixture.h"
#include "model/config_dialog.h"
#include "model/pages.h"

namespace {

using namespace tmrconf;
using conftest::ConfFixture;

// Pages are built against a dialog on which Init is never called, so no first-run save alters the
// stored flags. MakePage returns a page already loaded from the file, so write() has to come
// before it.
class PageControls : public ConfFixture {
 protected:
  CRxconfigDlg dialog_{CRxconfigDlg::kFull, messages_, prompt_};
};

TEST_F(PageControls, TiedControlsFollowTheirBoxes) {
  // ArchiveFlags=2 leaves bit 1 clear, so 1018 and 1166 are enabled while 1014 and 1164 are not.
  // UpdatePeriod=1 selects the by-size button, which keeps 1044 enabled.
  write(
      "[TmrSmime]\nArchiveFlags=2\nCertificateFlags=4\nInputMessageFlags=0\n"
      "OutputMessageFlags=32776\n[Log]\nUpdatePeriod=1\n");
  const struct {
    int page, control;
    bool enabled;
  } cases[] = {{kPageArchive, 1018, true},
               {kPageArchive, 1166, true},
               {kPageArchive, 1014, false},
               {kPageArchive, 1164, false},
               {kPageIn, 1167, false},
               {kPageIn, 1170, false},
               {kPageIn, 1172, true},
               {kPageOut, 1025, true},
               {kPageOut, 1026, false},
               {kPageOut, 1260, true},
               {kPageLog, 1044, true},
               {kPageLog, 1031, true},
               {kPageCertificates, 1060, false},
               {kPageCertificates, 1057, false},
               {kPageCertificates, 1106, true}};
  for (const auto &c : cases) {
    auto page = MakePage(c.page, dialog_, messages_, prompt_);
    EXPECT_EQ(ControlEnabled(*page, c.control), c.enabled) << c.page << " " << c.control;
  }
  // Checking the outgoing archive box enables its folder; "Каждый день" turns the size off.
  auto archive = MakePage(kPageArchive, dialog_, messages_, prompt_);
  // Only the box in memory changes, with no Save, so ControlEnabled must judge the page's current
  // values and not the stored ArchiveFlags, which is still 2.
  archive->values.boxes[0] = true;
  EXPECT_TRUE(ControlEnabled(*archive, 1014));
  auto log = MakePage(kPageLog, dialog_, messages_, prompt_);
  log->values.boxes = {false, false, true, false};
  EXPECT_FALSE(ControlEnabled(*log, 1044));
  // Hiding depends on the page as well as the control number: 1029 is hidden on one page and
  // visible on another.
  EXPECT_TRUE(ControlHidden(kPageOut, 1029));
  EXPECT_FALSE(ControlHidden(kPageReceipts, 1029));
}

}  // namespace
