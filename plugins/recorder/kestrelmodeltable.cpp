/*
 * Maps USB product ids to model numbers, and a model number to its display name, picture resources
 * and USB back end, from one table indexed by model number. Every lookup yields a row:
 * out-of-range numbers fall back to the UnknownModel row, whose null picture paths come back as
 * empty strings. initPictures registers the picture resources once per process.
 */
#include "plugins/recorder/kestrelmodeltable.h"

#include <mutex>

namespace {

struct ModelRow
{
    const char* name;
    const char* image;
    const char* thumbnail;
    KestrelModelTable::BackEnd backEnd;
};

// Indexed by model number; the last row stands for every product id not listed.
constexpr ModelRow kModels[] = {
    {"Kestrel Pocket", ":/Lark", ":/LarkThumb", KestrelModelTable::FX2},
    {"Kestrel Pocket 2", ":/Lark2", ":/Lark2Thumb", KestrelModelTable::FX2},
    {"Kestrel Bench Max", ":/Heron", ":/HeronThumb", KestrelModelTable::FX2},
    {"Kestrel Bench", ":/Wren", ":/WrenThumb", KestrelModelTable::FX2},
    {"Kestrel Bench UHD", ":/Wren3", ":/Wren3Thumb", KestrelModelTable::XmegaMailbox},
    {"Kestrel Bench Lite", ":/Finch", ":/FinchThumb", KestrelModelTable::XmegaStreaming},
    {"Kestrel", nullptr, nullptr, KestrelModelTable::NoBackEnd},
};

const ModelRow& row(int model)
{
    // Negative or too-large numbers, such as -1 or UnknownModel + 1, become UnknownModel, so the
    // array index stays in bounds.
    if (model < 0 || model > KestrelModelTable::UnknownModel)
        model = KestrelModelTable::UnknownModel;
    return kModels[model];
}

QString resource(const char* path)
{
    // The unknown row has null paths; they give an empty QString.
    return path ? QString::fromLatin1(path) : QString();
}

} // namespace

int KestrelModelTable::model(quint16 productId)
{
    switch (productId) {
    case 0xC34C:
        return KestrelPocket;
    case 0xC35A:
        return KestrelPocket2;
    case 0xC3A3:
    // Two product ids share a model: 0xC3A3 and 0xC367 both give KestrelBenchMax, as 0xC3E4 and
    // 0xBE0F both give KestrelBenchLite.
    case 0xC367:
        return KestrelBenchMax;
    case 0xC34D:
        return KestrelBench;
    case 0xC3A6:
        return KestrelBenchUHD;
    case 0xC3E4:
    case 0xBE0F:
        return KestrelBenchLite;
    default:
        return UnknownModel;
    }
}

QString KestrelModelTable::name(int model)
{
    return QString::fromLatin1(row(model).name);
}

QString KestrelModelTable::productImage(int model)
{
    return resource(row(model).image);
}

QString KestrelModelTable::thumbnail(int model)
{
    return resource(row(model).thumbnail);
}

KestrelModelTable::BackEnd KestrelModelTable::backEnd(int model)
{
    return row(model).backEnd;
}

void KestrelModelTable::initPictures()
{
    static std::once_flag once;
    // call_once runs the registration once even when several threads call at the same time.
    std::call_once(once, [] { Q_INIT_RESOURCE(tamsettpictures); });
}
