import { testWholeDay } from "./wholeDay";

testWholeDay("F25");
