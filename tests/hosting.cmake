# hosting suites: the built module through JUCE's VST3 hosting
