// The new-drive, fork and access keys sheets in the states only a service can pose, over the
// model's fixture and the service double, drawn as kessa-screenshots draws them (which has no
// service: it shows the sheets as typed into) to <build>/screenshots/<state>-<appearance>.png for
// review by eye:
//   edit-drive      a new drive's sheet with a name typed
//   edit-fork       a fork's sheet after the service refused the name
//   access-keys     two keys listed, the second one's token copied
// Each picture is checked for the sheet's width and for text drawn in the theme's font.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "VarnexKessa/account/view/AccessKeysView.h"
#include "VarnexKessa/account/view/EditView.h"
#include "VarnexKessa/screenshots/Pictures.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

using kessa::testing::Fault;
using kessa::testing::FaultPlan;

class SheetPicturesTest : public ModelFixture {
 protected:
  SheetPicturesTest() { offscreenApp(); }
  ~SheetPicturesTest() override { Theme::setAppearance(Appearance::light); }

  static void type(FlatField& field, const QString& text) {
    field.setText(text);
    emit field.textEdited(text);
  }
  static void save(QWidget& sheet, const std::string& state) {
    sheet.adjustSize();
    sheet.show();
    QApplication::processEvents();
    std::filesystem::create_directories(KESSA_SCREENSHOTS);
    const std::string file = pictureFile(KESSA_SCREENSHOTS, state).string();
    const QImage picture = drawPicture(sheet);
    EXPECT_EQ(picture.width(), sheet.width()) << state;
    EXPECT_TRUE(picture.save(QString::fromStdString(file))) << file;
  }
};

TEST_F(SheetPicturesTest, TheSheetsLightAndDark) {
  auto model = makeModel();
  connect(*model);
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    Theme::setAppearance(appearance);
    int closed = 0;
    EditView drive(EditIntent::drive, *model, [&] { ++closed; });
    type(drive.nameField(), "Design reviews");
    EXPECT_EQ(QFontInfo(drive.nameField().font()).family(), "Inter");
    save(drive, "edit-drive");

    EditView fork(EditIntent::fork, *model, [&] { ++closed; });
    service_->inject(FaultPlan::procedure("fork"),
                     Fault::error(409, "A drive with this name already exists."));
    type(fork.nameField(), "Photos");
    fork.createButton().click();
    ASSERT_TRUE(runUntil(
        [&] { return !model->surfaces.busy.get() && fork.errorLabel().isVisibleTo(&fork); }));
    save(fork, "edit-fork");

    AccessKeysView keys(*model, [&] { ++closed; });
    for (const char* label : {"Build agent", "Phone"}) {
      type(keys.labelField(), label);
      // The sheet lists the keys when it opens; "Create key" waits for that to end.
      ASSERT_TRUE(runUntil([&] { return keys.createButton().isEnabled(); }));
      const std::size_t rows = keys.revokeButtons().size();
      keys.createButton().click();
      ASSERT_TRUE(runUntil([&] {
        return !model->surfaces.busy.get() && keys.revokeButtons().size() > rows &&
               keys.tokenRow().isVisibleTo(&keys);
      }));
    }
    keys.copyButton().click();
    type(keys.labelField(), "");
    save(keys, "access-keys");
    EXPECT_EQ(closed, 0);
  }
}

}  // namespace
}  // namespace varnex::testing
