// window_picture PATH.png: opens Brisdale.auf's settings window as a host does, checks
// that every label and caption shows whole in its control, and saves a picture of the
// window as PNG (through Windows Imaging Component).
//
// Exit status: 0 when the picture is saved and every text fits; 1 when a text does not
// fit (the picture is still saved, to show it); 2 when the window or the picture fails.
#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <vector>

#include "refhost/settings_window.h"
#include "tests/common/edits.h"
#include "tests/win32/loaded_module.h"

namespace {

// Filled by TakePicture and read by SavePng. The bgr layout matches the 24bppBGR format SavePng
// writes.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<BYTE> bgr;  // rows top down, 3 bytes a pixel, stride width * 3
};

// The whole window, frame and caption included, as it stands on the screen.
bool TakePicture(HWND window, Picture& picture) {
  RECT rect{};
  GetWindowRect(window, &rect);
  // GetWindowRect covers the frame and caption as well as the client area.
  picture.width = rect.right - rect.left;
  picture.height = rect.bottom - rect.top;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;  // top down
  info.bmiHeader.biPlanes = 1;
  // 32 bits a pixel means each pixel is 4 bytes, blue, green, red and an unused byte; the copy
  // below keeps only the first three.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC windowDc = GetWindowDC(window);
  HDC memoryDc = CreateCompatibleDC(windowDc);
  // The DIB section gives direct access to its pixel memory through bits.
  HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool taken = false;
  if (memoryDc != nullptr && bitmap != nullptr) {
    HGDIOBJ previous = SelectObject(memoryDc, bitmap);
    taken = BitBlt(memoryDc, 0, 0, picture.width, picture.height, windowDc, 0, 0, SRCCOPY) != 0;
    // GDI may batch drawing, so GdiFlush is needed before the DIB section's memory is read, or the
    // BitBlt might not have reached it yet.
    GdiFlush();
    // The previous object is put back so the bitmap is no longer selected into a DC when it is
    // deleted below.
    SelectObject(memoryDc, previous);
  }
  if (taken) {
    const BYTE* pixel = static_cast<const BYTE*>(bits);
    picture.bgr.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    // Pixel i moves from bytes 4i to 4i+2 of the DIB to bytes 3i to 3i+2, so a 320 by 180 window
    // becomes 172800 bytes.
    for (size_t i = 0; i < picture.bgr.size() / 3; ++i, pixel += 4) {
      picture.bgr[3 * i] = pixel[0];
      picture.bgr[3 * i + 1] = pixel[1];
      picture.bgr[3 * i + 2] = pixel[2];
    }
  }
  // The cleanup runs whether or not the copy worked, and each handle is freed only if it was
  // created.
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memoryDc != nullptr) DeleteDC(memoryDc);
  ReleaseDC(window, windowDc);
  return taken;
}

// Null is allowed and the pointer is cleared afterwards, so SavePng can release every interface
// however far its steps got.
template <typename Interface>
void Release(Interface*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

bool SavePng(const Picture& picture, const wchar_t* path) {
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  IPropertyBag2* options = nullptr;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  const UINT stride = static_cast<UINT>(picture.width) * 3;
  HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  // Each step runs only when every earlier one succeeded, so result holds the first failure, and
  // that failure is the one reported.
  if (SUCCEEDED(result)) result = factory->CreateStream(&stream);
  if (SUCCEEDED(result)) result = stream->InitializeFromFilename(path, GENERIC_WRITE);
  if (SUCCEEDED(result)) result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
  if (SUCCEEDED(result)) result = encoder->Initialize(stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(&frame, &options);
  if (SUCCEEDED(result)) result = frame->Initialize(options);
  if (SUCCEEDED(result)) result = frame->SetSize(static_cast<UINT>(picture.width),
                                                 static_cast<UINT>(picture.height));
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  // SetPixelFormat may replace the format with the nearest one the encoder supports, and any
  // format other than 24bppBGR would not match the bytes in picture.bgr.
  if (SUCCEEDED(result) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) result = E_FAIL;
  if (SUCCEEDED(result)) {
    // The whole picture is written in one call: height rows with a stride of width * 3 bytes.
    result = frame->WritePixels(static_cast<UINT>(picture.height), stride,
                                static_cast<UINT>(picture.bgr.size()),
                                const_cast<BYTE*>(picture.bgr.data()));
  }
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  // Interfaces are released in the reverse order of their creation.
  Release(options);
  Release(frame);
  Release(encoder);
  Release(stream);
  Release(factory);
  if (FAILED(result)) std::fprintf(stderr, "window_picture: PNG encoding failed: 0x%08lx\n", result);
  return SUCCEEDED(result);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_picture PATH.png\n");
    return 2;
  }
  // The code page is printed because the texts' bytes and their fit depend on it.
  std::printf("ANSI code page %u\n", GetACP());
  ReferenceHost host(Plugin().getFilterTable, SteadyEdit(300));
  host.SetModuleInstance(reinterpret_cast<HINSTANCE>(Plugin().module));
  SettingsWindow settings;
  if (!OpenSettingsWindow(host, settings)) {
    std::fprintf(stderr, "window_picture: the settings window could not be opened: error %lu\n",
                 GetLastError());
    return 2;
  }

  bool allFit = true;
  // Every fit is printed even after one fails. allFit only records whether all of them fit.
  for (const TextFit& fit : MeasureTexts(settings)) {
    std::printf("%s\n", DescribeFit(fit).c_str());
    allFit = allFit && fit.Fits();
  }

  // COM is initialized only around the picture, because WIC is reached through CoCreateInstance.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Picture picture;
  // If TakePicture fails, the && skips SavePng.
  const bool saved = TakePicture(settings.window, picture) && SavePng(picture, argv[1]);
  CoUninitialize();
  CloseSettingsWindow(settings);
  for (const std::string& fault : host.faults) std::fprintf(stderr, "host fault: %s\n", fault.c_str());

  // A failed picture gives 2 even when every text fits. Host faults also give 1, just as a text
  // that does not fit does.
  if (!saved) return 2;
  std::printf("saved a %dx%d picture of the settings window\n", picture.width, picture.height);
  return allFit && host.faults.empty() ? 0 : 1;
}
