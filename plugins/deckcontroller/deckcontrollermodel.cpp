/*
 * Answers static lookups for the one known product id: its display name, its picture resource
 * paths, and a once-only registration of the picture resources. Any other id gets the fallback
 * name or empty paths.
 */
#include "plugins/deckcontroller/deckcontrollermodel.h"

#include <mutex>

std::vector<uint16_t> DeckControllerModel::productIds()
{
    return {kProductId};
}

QString DeckControllerModel::name(uint16_t productId)
{
    return productId == kProductId ? QStringLiteral("Kestrel Alder Control")
                                   : QStringLiteral("Unknown Product");
}

QString DeckControllerModel::productImage(uint16_t productId)
{
    return productId == kProductId ? QStringLiteral(":DeckControllerA") : QString();
}

QString DeckControllerModel::thumbnail(uint16_t productId)
{
    return productId == kProductId ? QStringLiteral(":DeckControllerAThumb") : QString();
}

void DeckControllerModel::initPictures()
{
    static std::once_flag once;
    // std::call_once registers the resource set once even when first calls race, and later calls
    // return at once.
    std::call_once(once, [] { Q_INIT_RESOURCE(brindlepictures); });
}
