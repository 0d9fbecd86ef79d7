# shell suites
