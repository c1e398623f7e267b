import { testWholeDay } from "./wholeDay";

testWholeDay("F24");
