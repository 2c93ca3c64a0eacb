#pragma once
// The options the WebView2 environment is made with: our own plain COM object, offering the
// launcher's page scheme as a secure scheme with an authority ("velmoran://app"), whose pages
// only that origin may load.
#include <WebView2.h>

#include "shell/com_objects_win32.hpp"

namespace velmoran::shell {

com::Ref<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace velmoran::shell
