# engine suites
