import { start_page } from "./start";
import "./styles.css";

void start_page(document.getElementById("root")!);
