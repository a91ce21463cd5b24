#include "admin/ui/admin_icons.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "common/desktop/test_application.h"

namespace adminui {
namespace {

// Every command's picture is a drawn file in both sizes, not a glyph: the
// pictures have more colours than a letter on a square has.
TEST(AdminIconsTest, CommandPicturesAreDrawnFilesInBothSizes) {
  desktop::TestApplication();
  for (int index = kImageUp; index <= kImageBlockFlush; ++index) {
    SCOPED_TRACE(index);
    for (int size : {16, 32}) {
      const QString file = AdminPictureFile(index, size);
      ASSERT_FALSE(file.isEmpty());
      QImage picture(file);
      ASSERT_FALSE(picture.isNull()) << file.toStdString();
      EXPECT_EQ(picture.size(), QSize(size, size));
    }
    const QIcon icon = AdminIcon(index);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  }
  EXPECT_TRUE(AdminPictureFile(0, 16).isEmpty()) << "the tree's images are drawn by the program";
}

}  // namespace
}  // namespace adminui
