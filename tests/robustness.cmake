# robustness suites
