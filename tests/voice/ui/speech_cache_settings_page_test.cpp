#include "voice/ui/speech_cache_settings_page.h"
#include "voice/voice_fixture.h"

#include "core/ui/enhanced_slider.h"
#include "plugins/json_preference_store.h"
#include "storage/image_cache_service.h"

#include <QLabel>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

class SpeechCacheSettingsPageTest : public VoiceTest {
protected:
    std::unique_ptr<SpeechCacheSettingsPage> open() {
        auto page = std::make_unique<SpeechCacheSettingsPage>();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    static QString text(QWidget* page, const char* name) { return page->findChild<QLabel*>(name)->text(); }
};

TEST_F(SpeechCacheSettingsPageTest, StoredValuesShowWithinTheControlsRanges) {
    struct Case {
        double probability;
        qint64 maxBytes;
        qint64 expiry;
        const char* probabilityText;
        const char* sizeText;
        const char* expiryText;
    } cases[] = {
        {0.8, 100000000, 3650, "Clear probability: 50", "Max cache size: 95MB", "Cache expiry time: Never expire"},
        {0.2, 209715200, 100, "Clear probability: 20", "Max cache size: 200MB", "Cache expiry time: 91days"},
        {0.0, 10, 7, "Clear probability: 0", "Max cache size: 50MB", "Cache expiry time: 7days"},
    };
    for (const Case& c : cases) {
        env->preferences().setDouble("speech_cache_clear_probability", c.probability);
        env->preferences().setInt("image_cache_max_size", c.maxBytes);
        env->preferences().setInt("image_cache_expiry_days", c.expiry);
        auto page = open();
        EXPECT_EQ(text(page.get(), "clearProbabilityText"), c.probabilityText);
        EXPECT_EQ(text(page.get(), "imageMaxSizeText"), c.sizeText);
        EXPECT_EQ(text(page.get(), "imageExpiryText"), c.expiryText);
        // Shown only: the stored values stay until a control moves.
        EXPECT_DOUBLE_EQ(*env->preferences().getDouble("speech_cache_clear_probability"), c.probability);
        EXPECT_EQ(*env->preferences().getInt("image_cache_max_size"), c.maxBytes);
    }
}

TEST_F(SpeechCacheSettingsPageTest, ChangesAreSavedAndAPendingOneSurvivesClosing) {
    env->preferences().setInt("image_cache_expiry_days", 90);
    auto page = open();
    const auto sliders = page->findChildren<EnhancedSlider*>();
    ASSERT_EQ(sliders.size(), 4);

    // A speech slider saves at once.
    sliders[0]->plusButton()->click();
    EXPECT_DOUBLE_EQ(*env->preferences().getDouble("speech_cache_clear_probability"), 0.15);
    EXPECT_EQ(text(page.get(), "clearProbabilityText"), "Clear probability: 15");

    // The expiry slider's top position means never; it is saved after a pause...
    sliders[3]->plusButton()->click();
    EXPECT_EQ(text(page.get(), "imageExpiryText"), "Cache expiry time: Never expire");
    EXPECT_EQ(*env->preferences().getInt("image_cache_expiry_days"), 90) << "not before the pause";
    ASSERT_TRUE(waitUntil([&] { return env->preferences().getInt("image_cache_expiry_days") == 3650; }));

    // ...or, when the page closes first, at once.
    sliders[2]->plusButton()->click();
    page.reset();
    EXPECT_EQ(*env->preferences().getInt("image_cache_max_size"), 250LL * 1048576);
}

}  // namespace
