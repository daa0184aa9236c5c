// The front buffer of a device saved as a picture, for the tools and benchmarks that keep what a
// pass showed.
#pragma once

#include "d3d8/D3D8.h"

#include <QImage>
#include <QString>

// What the screen shows, at the mode's size, saved as PNG; false when it cannot be read or written.
inline bool SaveFrontBuffer(IDirect3DDevice8* device, int width, int height, const QString& file) {
    IDirect3DSurface8* surface = nullptr;
    if (FAILED(device->CreateImageSurface(width, height, D3DFMT_A8R8G8B8, &surface)))
        return false;
    bool saved = false;
    D3DLOCKED_RECT rect{};
    if (SUCCEEDED(device->GetFrontBuffer(surface)) &&
        SUCCEEDED(surface->LockRect(&rect, nullptr, 0))) {
        const QImage view(static_cast<const uchar*>(rect.pBits), width, height, rect.Pitch,
                          QImage::Format_RGB32);
        saved = view.copy().save(file, "PNG");
        surface->UnlockRect();
    }
    surface->Release();
    return saved;
}
