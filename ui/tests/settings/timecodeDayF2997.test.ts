import { testWholeDay } from "./wholeDay";

testWholeDay("F2997");
