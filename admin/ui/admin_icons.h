// The images of VeltoAdmin's tree, menus and pages, our own designs, by
// the index the tree and the pages use: 0 servers root, 1 local server,
// 2 domains, 3 domain, 4 groups, 5 group, 6 users, 7 user, 12 server,
// 13 settings, 18 local server connected, 19 server connected, 21 disabled
// user, 28 activity, 34 messages, 36 offline domain; 8, 10, 22 the activity
// tabs; 23-27, 30-33 the sessions' rows, 37 a secured administration
// session; 40-42 the LEDs stopped, offline, running; 50 and up the commands
// below. The tree's images are drawn by the program; the commands' and the
// activity tabs' and rows' pictures are PNG files in icons/, drawn by
// icons/draw_icons.py. User-interface thread.
#pragma once

#include <QIcon>
#include <QString>

namespace adminui {

enum CommandImage {
  kImageUp = 50,
  kImageRefresh = 51,
  kImageCut = 52,
  kImageCopy = 53,
  kImagePaste = 54,
  kImageAbout = 55,
  kImageApply = 56,
  kImageConnect = 57,
  kImageDisconnect = 58,
  kImageDelete = 59,
  kImageRestore = 60,
  kImageNew = 61,
  kImageFilter = 62,
  kImageStopTransfer = 63,
  kImageKillUser = 64,
  kImageBlockAdd = 65,
  kImageBlockRemove = 66,
  kImageBlockFlush = 67,
};

QIcon AdminIcon(int index);
// The resource path of an image drawn as a file, at 16 or 32 pixels;
// empty for an image the program draws.
QString AdminPictureFile(int index, int size);

}  // namespace adminui
