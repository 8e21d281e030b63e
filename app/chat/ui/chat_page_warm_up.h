#pragma once

#include "platform/vorel_export.h"

namespace vorel {

// What the first chat page of a process builds for the first time, built beforehand out of sight
// and dropped: a reply's bubble and one of the person's, the page's input area and app bar, and a
// screen of messages laid out and painted in the message list. The first build of each costs
// several times what later ones do (code run for the first time, fonts at the text's sizes, the
// style sheets' polish, the icons drawn, the glyphs rasterised, the heap grown), and the first chat
// a person opens would pay for all of it. One part per call, each for an idle turn of the event
// loop of its own, so that no turn holds input for long. Nothing is shown, nothing is stored, and a
// part's widgets are gone when it returns; the texts are in the language shown at the time.
class VOREL_EXPORT ChatPageWarmUp final {
public:
    // Runs the next part; false once every part has run (from then on it does nothing).
    static bool runNextPart();
    // How many parts have run in this process, of how many there are.
    [[nodiscard]] static int partsRun();
    [[nodiscard]] static int partCount();

    ChatPageWarmUp() = delete;
};

}  // namespace vorel
