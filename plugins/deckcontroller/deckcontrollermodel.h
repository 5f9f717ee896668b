#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The deck controllers the plug-in knows by USB product id, with each one's name and pictures.
class DeckControllerModel
{
public:
    static constexpr uint16_t kProductId = 0xBE32;

    static std::vector<uint16_t> productIds();
    // "Unknown Product" for an id not listed.
    static QString name(uint16_t productId);
    // Resource paths of the product's pictures; empty for an id not listed.
    static QString productImage(uint16_t productId);
    static QString thumbnail(uint16_t productId);

    // Registers the module's product pictures (a static library's resources are registered
    // only when asked for); call before loading one. Calling it again costs nothing.
    static void initPictures();
};
