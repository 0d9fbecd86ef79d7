# sampwise suites
