import { testWholeDay } from "./wholeDay";

testWholeDay("F30");
