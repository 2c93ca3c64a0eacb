// A stand-in for the game as the player's system runs it: one window covering the screen, titled
// like the game, that draws with Direct3D 9 as the game does, with OpenGL when its argument is
// "opengl" (under wine both put the picture into a child window on a second X connection of the
// process), or with plain GDI calls when it is "gdi"; started without an argument, as a launcher
// starts the game, it takes that word from VELMORAN_DRAWING_GAME_DRAWS. Every character the window
// is given (WM_CHAR) goes to chars.log in its working folder, one UTF-16 code unit a line in
// hexadecimal, and the virtual key of every key pressed (WM_KEYDOWN) to keys.log the same way;
// drawing.log appears once the first frame is on the screen. With a file "reads-late" holding N
// in its working folder, it pauses N milliseconds once it has been given the select-all (U+0001),
// as a game busy drawing its login screen: every key after it is taken in at once afterwards. It
// ends by itself after ten minutes.
#include <windows.h>

#include <GL/gl.h>
#include <d3d9.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

std::FILE* chars = nullptr;
std::FILE* keys = nullptr;
int late_pause_ms = -1;

void log_line(std::FILE* log, WPARAM value) {
  if (log == nullptr) return;
  std::fprintf(log, "%x\n", static_cast<unsigned>(value));
  std::fflush(log);
}

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CHAR:
      log_line(chars, wparam);
      if (wparam == 1 && late_pause_ms > 0) {
        ::Sleep(static_cast<DWORD>(late_pause_ms));
        late_pause_ms = 0;
      }
      return 0;
    case WM_KEYDOWN:
      log_line(keys, wparam);
      return ::DefWindowProcW(window, message, wparam, lparam);
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

float shade_of(int frame) { return static_cast<float>(frame % 64) / 64.0f; }

// Draws one frame each call; none when the drawing could not be set up.
std::function<void(int)> opengl_drawing(HWND window) {
  HDC device = ::GetDC(window);
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 24;
  format.cDepthBits = 16;
  const int chosen = ::ChoosePixelFormat(device, &format);
  if (chosen == 0 || !::SetPixelFormat(device, chosen, &format)) return nullptr;
  HGLRC context = ::wglCreateContext(device);
  if (context == nullptr || !::wglMakeCurrent(device, context)) return nullptr;
  return [device](int frame) {
    ::glClearColor(0.1f, 0.2f, 0.3f + shade_of(frame) / 2, 1.0f);
    ::glClear(GL_COLOR_BUFFER_BIT);
    ::SwapBuffers(device);
  };
}

std::function<void(int)> gdi_drawing(HWND window) {
  return [window](int frame) {
    RECT area;
    ::GetClientRect(window, &area);
    HDC device = ::GetDC(window);
    HBRUSH brush = ::CreateSolidBrush(RGB(25, 50, 80 + static_cast<int>(shade_of(frame) * 120)));
    ::FillRect(device, &area, brush);
    ::DeleteObject(brush);
    ::ReleaseDC(window, device);
  };
}

std::function<void(int)> direct3d_drawing(HWND window) {
  IDirect3D9* direct3d = ::Direct3DCreate9(D3D_SDK_VERSION);
  if (direct3d == nullptr) return nullptr;
  D3DPRESENT_PARAMETERS parameters{};
  parameters.Windowed = TRUE;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.BackBufferFormat = D3DFMT_UNKNOWN;
  parameters.hDeviceWindow = window;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                    &parameters, &device))) {
    return nullptr;
  }
  return [device](int frame) {
    const int blue = 80 + static_cast<int>(shade_of(frame) * 120);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(25, 50, blue), 1.0f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
  };
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
  chars = std::fopen("chars.log", "wb");
  keys = std::fopen("keys.log", "wb");
  if (std::FILE* late = std::fopen("reads-late", "rb")) {
    if (std::fscanf(late, "%d", &late_pause_ms) != 1) late_pause_ms = -1;
    std::fclose(late);
  }
  WNDCLASSW window_class{};
  window_class.style = CS_OWNDC;
  window_class.lpfnWndProc = on_message;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"VelmoranDrawingGame";
  if (::RegisterClassW(&window_class) == 0) return 1;
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"World of Velmoran", WS_POPUP | WS_VISIBLE, 0, 0,
                                  ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), nullptr,
                                  nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  const char* from_environment = std::getenv("VELMORAN_DRAWING_GAME_DRAWS");
  const char* drawing = arguments[0] == '\0' && from_environment != nullptr ? from_environment : arguments;
  const std::function<void(int)> draw = std::strcmp(drawing, "opengl") == 0 ? opengl_drawing(window)
                                         : std::strcmp(drawing, "gdi") == 0  ? gdi_drawing(window)
                                                                              : direct3d_drawing(window);
  if (!draw) return 2;

  ::SetTimer(window, 1, 16, nullptr);
  const ULONGLONG end = ::GetTickCount64() + 600000;
  int frame = 0;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) {
      draw(frame++);
      if (frame == 1) {
        if (std::FILE* drawing = std::fopen("drawing.log", "wb")) {
          std::fputs("drawing\n", drawing);
          std::fclose(drawing);
        }
      }
      if (::GetTickCount64() > end) ::DestroyWindow(window);
      continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
