// MobileLab: the rendered analysis sheet alignment check of the "analysis-alignment" mode.
#include "app/MobileLab.h"
#include "saved/StorageRoot.h"
#include "selfcheck/AnalysisAlignmentCheck.h"

namespace lab
{
void MobileLab::checkAnalysisAlignment()
{
    JUCE_ASSERT_MESSAGE_THREAD
    AnalysisAlignmentCheck::run (mobileStorageRoot().getChildFile ("analysis-alignment-checks"));
}
} // namespace lab
