#include <string>

#include <gtest/gtest.h>

#include "MorviaCommon/environment/OverlayPipeNameProvider.h"

namespace {

using morvia::common::OverlayPipeNameProvider;

TEST(OverlayPipeNameProviderTest, NamesThePipeAfterTheGame) {
    EXPECT_EQ("/tmp/Morvia-1234-CommunicationService-Overlay",
              OverlayPipeNameProvider::GetOverlayPipeName(1234));
    EXPECT_EQ("/tmp/Morvia-4294967295-CommunicationService-Overlay",
              OverlayPipeNameProvider::GetOverlayPipeName(4294967295u));
}

}  // namespace
