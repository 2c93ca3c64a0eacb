// The WebView2 SDK's header names EventToken.h, which mingw-w64 ships in lower case as
// eventtoken.h; a file system that tells case apart needs the name as it is written.
#include <eventtoken.h>
