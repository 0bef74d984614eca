#pragma once

// The program's image lists: the pictures of the file types, the server root and the folders.
//   1 picture (jpg, bmp)  2 web page  3 text or document  4 GIF picture  5 script  6 sound
//   7 archive  8 video  9 program  10 other file  11 server root  12 closed folder  13 opened folder
// Each picture is drawn from the program's own SVG once and kept for the program's lifetime.
// Needs a QGuiApplication.

#include <QIcon>

namespace larkspan
{

/// The 16-pixel picture `index` (1..13) of the lists' small icons and the folder trees;
/// an empty icon for any other index.
QIcon imageList1(int index);

/// The 32-pixel picture `index` (1..10) of the file types, the lists' large icons;
/// an empty icon for any other index.
QIcon imageList4(int index);

} // namespace larkspan
